/*
 * Writes an order's payment address as one string: scheme, host, merchant path and a query built
 * from a fixed, ordered list of names and values. Names and values pass through encode, so a
 * character such as & inside a value cannot split the query.
 */
#include "qel_gpt_desktop/widgets/payments/qel_payment_url.h"

#include "qel_app_utils/utils/number_text.h"
#include "qel_gpt_desktop/api/api_pay_order.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

QString QelPaymentUrl::encode(const QString& text) {
    // toPercentEncoding keeps exactly the unreserved characters and writes upper-case escapes.
    QByteArray encoded = QUrl::toPercentEncoding(text);
    // A plus sign in the text is already %2B by now, so "a+b c" becomes "a%2Bb+c" and the two stay
    // distinct.
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

QString QelPaymentUrl::of(const ApiPayOrder& order, const QString& gatewayHost,
                          const QString& merchantAccount, bool plainHttp) {
    // The sum the backend confirmed, not the text the user typed.
    const QString amount = QelNumberText::of(order.amount());
    const QList<QPair<QString, QString>> parameters = {
        {QStringLiteral("price_final"), QStringLiteral("true")},
        {QStringLiteral("user_email"), order.userEmail()},
        {QStringLiteral("pay_mode"), QStringLiteral("fix")},
        {QStringLiteral("pay_for"), order.uid()},
        {QStringLiteral("price"), amount},
        {QStringLiteral("currency"), QStringLiteral("RUB")},
        {QStringLiteral("note"),
         QStringLiteral("Пополнение счета ВелGpt на ") + amount + QStringLiteral(" руб")},
    };
    QStringList query;
    // An empty value leaves the bare name, without an equals sign.
    for (const auto& [name, value] : parameters)
        query.append(value.isEmpty() ? encode(name)
                                     : encode(name) + QLatin1Char('=') + encode(value));
    // The merchant goes into the path, where a plus sign does not mean a blank, so it is escaped
    // without encode and a blank stays %20.
    return (plainHttp ? QStringLiteral("http://") : QStringLiteral("https://")) + gatewayHost +
           QStringLiteral("/pay/") +
           QString::fromLatin1(QUrl::toPercentEncoding(merchantAccount)) + QLatin1Char('?') +
           query.join(QLatin1Char('&'));
}
