/*
 * Turns the key file into a map of its text members on the first call of creds() and returns that
 * same map afterwards. The shared instance copies the path from the settings when it is first
 * used, so a later change of the setting does not reach it.
 */
#include "qel_gpt_desktop/firebase/qel_google_account.h"

#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_settings.h"

#include <QFile>
#include <QFileInfo>

QelGoogleAccount::QelGoogleAccount(QString keyFile) : _keyFile(std::move(keyFile)) {}

QelGoogleAccount& QelGoogleAccount::instance() {
    static QelGoogleAccount account(QelSettings::instance().serviceAccountKeyFile);
    return account;
}

const QelGoogleAccount::Creds& QelGoogleAccount::creds() {
    if (_creds)
        return *_creds;
    QFile file(_keyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw QelConfigError(QStringLiteral("Service-account key file %1 cannot be read: %2")
                                 .arg(_keyFile, file.errorString()));
    Creds creds;
    try {
        const QelJson json = QelJsonRead::parse(file.readAll());
        QelJsonRead::object(json, "service-account key");
        // Numbers, booleans and nested values are left out, so to a caller they look like absent
        // keys.
        for (const auto& [key, value] : json.items())
            if (value.is_string())
                creds.insert(QString::fromStdString(key),
                             QString::fromStdString(value.get<std::string>()));
    } catch (const QelError&) {
        // The parser's message could quote the key itself.
        throw QelConfigError(
            QStringLiteral("Service-account key file %1 is not a JSON object").arg(_keyFile));
    }
    // Stored only after the whole file was read; after a throw the next call tries the file again.
    _creds = std::move(creds);
    return *_creds;
}
