#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The service-account credentials: the text members of the Google service-account key file
// named by the installation settings, read into memory on first use and never changed.
class QelGoogleAccount {
public:
    using Creds = QMap<QString, QString>;

    explicit QelGoogleAccount(QString keyFile);
    // Reads the file named by QelSettings::serviceAccountKeyFile.
    static QelGoogleAccount& instance();

    // Throws QelConfigError when the file cannot be read or is not a JSON object.
    const Creds& creds();
    const QString& keyFile() const { return _keyFile; }
    // The installation names a key file (which creds() then must be able to read).
    bool isConfigured() const { return !_keyFile.isEmpty(); }

private:
    QString _keyFile;
    std::optional<Creds> _creds;
};
