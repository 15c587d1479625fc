#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxyFactory>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

// The proxy environment of this process for the life of a test: https_proxy and no_proxy as
// given, every other proxy variable unset, no desktop (whose own proxy settings the system
// would read instead); all restored afterwards, and Qt's proxy choice reset.
class QelProxyEnvironment {
public:
    QelProxyEnvironment(const QString& httpsProxy, const QString& noProxy) {
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
              "no_proxy", "NO_PROXY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
              "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"}) {
            _saved.append({name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt});
            qunsetenv(name);
        }
        if (!httpsProxy.isEmpty())
            qputenv("https_proxy", httpsProxy.toUtf8());
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy.toUtf8());
    }
    ~QelProxyEnvironment() {
        for (const auto& [name, value] : _saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
        QNetworkProxyFactory::setUseSystemConfiguration(_usedSystemConfiguration);
    }
    QelProxyEnvironment(const QelProxyEnvironment&) = delete;
    QelProxyEnvironment& operator=(const QelProxyEnvironment&) = delete;

private:
    bool _usedSystemConfiguration = QNetworkProxyFactory::usesSystemConfiguration();
    QList<std::pair<const char*, std::optional<QByteArray>>> _saved;
};
