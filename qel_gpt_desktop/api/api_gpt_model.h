#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QString>

#include <cstdint>
#include <optional>

// One model of a rate plan with its prices.
class ApiGptModel {
public:
    ApiGptModel(QString uid, QString gptUid, QString name, double inPrice, double outPrice,
                int64_t maxTokens, std::optional<QString> comment);

    // Throws QelJsonTypeError on a missing or mistyped member.
    static ApiGptModel fromJson(const QelJson& json);
    QelJson toJson() const;

    // The member name of the model's entry; nothing else reads it.
    const QString& uid() const { return _uid; }
    const QString& gptUid() const { return _gptUid; }
    const QString& name() const { return _name; }
    double inPrice() const { return _inPrice; }
    double outPrice() const { return _outPrice; }
    int64_t maxTokens() const { return _maxTokens; }
    const std::optional<QString>& comment() const { return _comment; }

private:
    QString _uid;
    QString _gptUid;
    QString _name;
    double _inPrice;
    double _outPrice;
    int64_t _maxTokens;
    std::optional<QString> _comment;
};
