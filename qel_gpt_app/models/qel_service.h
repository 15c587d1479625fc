#pragma once

#include <QString>

#include <optional>

// The chat feature's binding to a backend: the user's key (none until given) and the base URL.
class QelService {
public:
    QelService() = default;
    QelService(std::optional<QString> apiKey, QString host)
        : _apiKey(std::move(apiKey)), _host(std::move(host)) {}

    const std::optional<QString>& apiKey() const { return _apiKey; }
    const QString& host() const { return _host; }

    friend bool operator==(const QelService&, const QelService&) = default;

private:
    std::optional<QString> _apiKey;
    QString _host;
};
