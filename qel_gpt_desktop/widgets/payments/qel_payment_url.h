#pragma once

#include <QString>

class ApiPayOrder;

// The OnPay payment page of an order: https://<host>/pay/<merchant>?price_final=true&... with
// names and values percent-encoded from UTF-8 (only A-Z a-z 0-9 - . _ ~ kept, blank as "+").
// plainHttp (http://) is for a local stand-in of the gateway, which the settings allow only on
// a loopback address.
class QelPaymentUrl {
public:
    static QString of(const ApiPayOrder& order, const QString& gatewayHost,
                      const QString& merchantAccount, bool plainHttp = false);
    // One name or value as the query writes it.
    static QString encode(const QString& text);
};
