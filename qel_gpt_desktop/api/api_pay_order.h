#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QString>

// A payment order created on the backend, to be paid on the gateway's page.
class ApiPayOrder {
public:
    ApiPayOrder(QString uid, QString userEmail, double amount);

    static ApiPayOrder fromJson(const QelJson& json);
    QelJson toJson() const;

    const QString& uid() const { return _uid; }
    const QString& userEmail() const { return _userEmail; }
    double amount() const { return _amount; }

private:
    QString _uid;
    QString _userEmail;
    double _amount;
};
