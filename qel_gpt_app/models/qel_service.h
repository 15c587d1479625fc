#pragma once

#include <QString>

#include <optional>

// The chat feature's binding to a backend: the user's key (none until given), the base URL,
// and the account whose conversations are kept (the key when none is named).
class QelService {
public:
    QelService() = default;
    QelService(std::optional<QString> apiKey, QString host, QString accountId = {})
        : _apiKey(std::move(apiKey)), _host(std::move(host)), _accountId(std::move(accountId)) {}

    const std::optional<QString>& apiKey() const { return _apiKey; }
    const QString& host() const { return _host; }
    QString accountId() const {
        return _accountId.isEmpty() ? _apiKey.value_or(QString()) : _accountId;
    }

    friend bool operator==(const QelService&, const QelService&) = default;

private:
    std::optional<QString> _apiKey;
    QString _host;
    QString _accountId;
};
