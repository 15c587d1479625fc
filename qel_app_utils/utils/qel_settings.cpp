/*
 * Reads the installation's settings from a JSON file, checks the addresses it must restrict and
 * keeps one copy for the whole process. load() parses the file and fills a QelSettings member by
 * member; the backend and the payment gateway may use plain HTTP only on a host that
 * isLoopbackHost() accepts. instance() loads on demand into the optional behind current(), which
 * setInstance() fills too, so after setInstance() the default file is not read.
 */
#include "qel_app_utils/utils/qel_settings.h"

#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <optional>

namespace {

std::optional<QelSettings>& current() {
    static std::optional<QelSettings> settings;
    return settings;
}

// The backend gets the user's token with every request: HTTPS, or plain HTTP to this machine.
QString checkedBackendBaseUrl(QString value) {
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    const QUrl url(value, QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    const bool localHttp =
        url.scheme() == QLatin1String("http") && QelSettings::isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !(https || localHttp) ||
        !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        throw QelConfigError(QStringLiteral(
            "backendBaseUrl is https://<host>[:port], or http://<loopback address>[:port] "
            "for a local stand-in"));
    return value;
}

} // namespace

bool QelSettings::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host == QLatin1String("::1"))
        return true;
    // Four numeric parts are required, so neither the short form "127.1" nor a name such as
    // "127.example.com" passes.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // toInt() reads "0001" as 1, so the length is limited too; an empty part already fails in
        // toInt().
        if (!ok || value < 0 || value > 255 || part.size() > 3)
            return false;
    }
    return true;
}

QString QelSettings::defaultPath() {
    const QString env = qEnvironmentVariable("TARVO_SETTINGS");
    return env.isEmpty() ? QelPaths::dataDir() + QStringLiteral("/settings.json") : env;
}

QelSettings QelSettings::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QelConfigError(QStringLiteral("Settings file %1 cannot be read: %2")
                                 .arg(path, file.errorString()));
    try {
        const QelJson json = QelJsonRead::parse(file.readAll());
        QelJsonRead::object(json, "settings");
        QelSettings s;
        s.backendBaseUrl = checkedBackendBaseUrl(QelJsonRead::string(json, "backendBaseUrl"));
        s.webDomain = QelJsonRead::string(json, "webDomain");
        s.webAppUrl = QelJsonRead::string(json, "webAppUrl");
        const QelJson& fb = QelJsonRead::objectMember(json, "firebase");
        s.firebase.apiKey = QelJsonRead::string(fb, "apiKey");
        s.firebase.appId = QelJsonRead::string(fb, "appId");
        s.firebase.messagingSenderId = QelJsonRead::string(fb, "messagingSenderId");
        s.firebase.projectId = QelJsonRead::string(fb, "projectId");
        s.firebase.storageBucket = QelJsonRead::optionalString(fb, "storageBucket").value_or("");
        s.firebase.iosBundleId = QelJsonRead::optionalString(fb, "iosBundleId").value_or("");
        // Empty: the installation has no service account.
        s.serviceAccountKeyFile = QelJsonRead::string(json, "serviceAccountKeyFile");
        // A relative name is taken from the settings file's folder, not the working directory:
        // "key.json" in /srv/data/settings.json becomes /srv/data/key.json. An empty value is
        // skipped so that it keeps its meaning.
        if (!s.serviceAccountKeyFile.isEmpty() && QFileInfo(s.serviceAccountKeyFile).isRelative())
            s.serviceAccountKeyFile =
                QFileInfo(path).absoluteDir().absoluteFilePath(s.serviceAccountKeyFile);
        s.googleTokenUri = QelJsonRead::optionalString(json, "googleTokenUri")
                               .value_or(QStringLiteral("https://oauth2.googleapis.com/token"));
        s.paymentGatewayHost = QelJsonRead::string(json, "paymentGatewayHost");
        if (s.paymentGatewayHost.contains(QLatin1String("://"))) {
            // Only a local stand-in may be plain HTTP; the real gateway is always HTTPS.
            const QUrl url(s.paymentGatewayHost, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != QLatin1String("http") ||
                !isLoopbackHost(url.host()) || !url.userInfo().isEmpty() ||
                !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
                url.hasFragment())
                throw QelConfigError(QStringLiteral(
                    "paymentGatewayHost is a host name, or http://<loopback address>[:port] "
                    "for a local stand-in"));
            s.paymentGatewayHost = url.authority();
            s.paymentGatewayPlainHttp = true;
        }
        s.merchantAccount = QelJsonRead::string(json, "merchantAccount");
        return s;
    } catch (const QelError& e) {
        // The JSON readers are not given the path, so it is added here.
        throw QelConfigError(QStringLiteral("Settings file %1 is malformed: %2")
                                 .arg(path, e.description()));
    }
}

const QelSettings& QelSettings::instance() {
    // A load that throws leaves the optional empty, so the next call tries again.
    if (!current())
        current() = load(defaultPath());
    return *current();
}

// References handed out earlier by instance() stay valid and show the new values, as the
// assignment reuses the same storage.
void QelSettings::setInstance(const QelSettings& settings) { current() = settings; }
