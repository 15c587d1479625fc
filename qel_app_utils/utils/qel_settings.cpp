#include "qel_app_utils/utils/qel_settings.h"

#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

std::optional<QelSettings>& current() {
    static std::optional<QelSettings> settings;
    return settings;
}

} // namespace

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
        s.backendBaseUrl = QelJsonRead::string(json, "backendBaseUrl");
        while (s.backendBaseUrl.endsWith(QLatin1Char('/')))
            s.backendBaseUrl.chop(1);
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
        if (!s.serviceAccountKeyFile.isEmpty() && QFileInfo(s.serviceAccountKeyFile).isRelative())
            s.serviceAccountKeyFile =
                QFileInfo(path).absoluteDir().absoluteFilePath(s.serviceAccountKeyFile);
        s.googleTokenUri = QelJsonRead::optionalString(json, "googleTokenUri")
                               .value_or(QStringLiteral("https://oauth2.googleapis.com/token"));
        s.paymentGatewayHost = QelJsonRead::string(json, "paymentGatewayHost");
        s.merchantAccount = QelJsonRead::string(json, "merchantAccount");
        return s;
    } catch (const QelError& e) {
        throw QelConfigError(QStringLiteral("Settings file %1 is malformed: %2")
                                 .arg(path, e.description()));
    }
}

const QelSettings& QelSettings::instance() {
    if (!current())
        current() = load(defaultPath());
    return *current();
}

void QelSettings::setInstance(const QelSettings& settings) { current() = settings; }
