#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

// The chat client's request log on the console (lcHttp): what was asked of whom and how it
// ended. Headers and bodies are never written: they carry the user's key and conversation.
class QelGptHttpLogger {
public:
    struct Settings {
        std::chrono::milliseconds connectTimeout;
        std::chrono::milliseconds receiveTimeout;
    };

    explicit QelGptHttpLogger(Settings settings) : _settings(settings) {}

    void request(const QByteArray& method, const QNetworkRequest& request) const;
    void response(const QUrl& url, int status) const;
    void failure(const QUrl& url, const QString& errorText) const;

    // The URL as written: no user info, no query (either may carry a secret).
    static QString safeUrl(const QUrl& url);

private:
    Settings _settings;
};
