/*
 * Chooses between a direct connection and the system's proxy for a request. queryProxy reads the
 * no_proxy setting, fills in a missing port from the URL's scheme and calls bypasses, which tries
 * the entries in turn through listsHost. The first match means no proxy; with no match, or no
 * setting, Qt's system lookup answers.
 */
#include "qel_app_utils/network/qel_system_proxy_factory.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

// "host", "host:443", "[::1]:443", "::1" (no port: a bare IPv6 address has several colons).
std::pair<QString, int> splitPort(const QString& entry) {
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return {entry, -1};
        const QString rest = entry.mid(close + 1);
        bool ok = false;
        const int port = rest.startsWith(QLatin1Char(':')) ? rest.mid(1).toInt(&ok) : -1;
        return {entry.mid(1, close - 1), ok ? port : -1};
    }
    if (entry.count(QLatin1Char(':')) != 1)
        return {entry, -1};
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    bool ok = false;
    // Text that is not a number leaves the port at -1, so the entry then holds for every port.
    const int port = entry.mid(colon + 1).toInt(&ok);
    return {entry.left(colon), ok ? port : -1};
}

bool listsHost(QString entry, const QString& host, const QHostAddress& address, int port) {
    if (entry == QLatin1String("*"))
        return true;
    if (entry.contains(QLatin1Char('/'))) {
        const auto subnet = QHostAddress::parseSubnet(entry);
        // A host given by name has a null address here and matches no subnet, since nothing is
        // resolved.
        return !address.isNull() &&
               subnet.first.protocol() != QAbstractSocket::UnknownNetworkLayerProtocol &&
               address.isInSubnet(subnet);
    }
    auto [name, entryPort] = splitPort(entry);
    // An unknown request port (-1) never matches an entry that names one.
    if (entryPort >= 0 && entryPort != port)
        return false;
    const QHostAddress entryAddress(name);
    if (!entryAddress.isNull())
        return !address.isNull() && address.isEqual(entryAddress);
    if (name.startsWith(QLatin1String("*.")))
        name.remove(0, 2);
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // Entries such as "*." or ":443" end up empty here and list nothing.
    if (name.isEmpty())
        return false;
    // The added dot keeps to whole labels: "example.com" lists "api.example.com" but not
    // "myexample.com".
    return host == name || host.endsWith(QLatin1Char('.') + name);
}

QString noProxySetting() {
    const QString lower = qEnvironmentVariable("no_proxy");
    // An empty lower-case variable counts as unset.
    return lower.isEmpty() ? qEnvironmentVariable("NO_PROXY") : lower;
}

} // namespace

bool QelSystemProxyFactory::bypasses(const QString& noProxy, const QString& host, int port) {
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QHostAddress address(name);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = noProxy.toLower().split(separators, Qt::SkipEmptyParts);
    for (const QString& entry : entries)
        if (listsHost(entry, name, address, port))
            return true;
    return false;
}

QList<QNetworkProxy> QelSystemProxyFactory::queryProxy(const QNetworkProxyQuery& query) {
    const QString noProxy = noProxySetting();
    if (!noProxy.isEmpty()) {
        int port = query.peerPort();
        // Without this, "example.com:443" would miss an https request whose URL leaves the port
        // out.
        if (port < 0 && query.queryType() == QNetworkProxyQuery::UrlRequest)
            port = query.url().port(query.url().scheme() == QLatin1String("http") ? 80 : 443);
        if (bypasses(noProxy, query.peerHostName(), port))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    return systemProxyForQuery(query);
}

void QelSystemProxyFactory::install() {
    // Qt takes ownership of the factory.
    QNetworkProxyFactory::setApplicationProxyFactory(new QelSystemProxyFactory);
}
