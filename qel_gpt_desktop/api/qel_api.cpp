#include "qel_gpt_desktop/api/qel_api.h"

#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/utils/number_text.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"

namespace {

// JSON text whose floats are plain number text (200.0, 1e-7), unlike the library's own writer
// (1e-07); strings and the rest as the library writes them. NaN and Infinity have no JSON form.
void writeJson(const QelJson& json, QByteArray& out) {
    if (json.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : json.items()) {
            if (!first)
                out += ',';
            first = false;
            out += QelJsonRead::dump(QelJson(key));
            out += ':';
            writeJson(value, out);
        }
        out += '}';
    } else if (json.is_array()) {
        out += '[';
        for (size_t i = 0; i < json.size(); ++i) {
            if (i)
                out += ',';
            writeJson(json[i], out);
        }
        out += ']';
    } else if (json.is_number_float()) {
        const double value = json.get<double>();
        if (!QelNumberText::isFinite(value))
            throw QelFormatError(
                QStringLiteral("Сумма %1 не является конечным числом: отправить её нельзя.")
                    .arg(QelNumberText::of(value)));
        out += QelNumberText::of(value).toLatin1();
    } else {
        out += QelJsonRead::dump(json);
    }
}

QByteArray jsonBody(const QelJson& json) {
    QByteArray out;
    writeJson(json, out);
    return out;
}

// A record that does not build is an answer the program does not understand; which member
// was wrong is no help to the person reading it (the request log holds the answer).
template <class Record> Record build(const QelJson& json) {
    try {
        return Record::fromJson(json);
    } catch (const QelJsonTypeError&) {
        throw QelJsonTypeError(QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer));
    } catch (const QelFormatError&) {
        throw QelFormatError(QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer));
    }
}

} // namespace

QelApi::QelApi(QString baseUrl)
    : QelApi(std::move(baseUrl), std::chrono::seconds(30), std::chrono::seconds(120)) {}

QelApi::QelApi(QString baseUrl, std::chrono::milliseconds connectTimeout,
               std::chrono::milliseconds receiveTimeout)
    : _baseUrl(std::move(baseUrl)),
      _http(std::make_shared<QelHttpClient>(_baseUrl, connectTimeout, receiveTimeout)) {}

QCoro::Task<QList<QelHttpClient::Header>> QelApi::_authHeaders() {
    QList<QelHttpClient::Header> headers{{"Content-Type", "application/json"}};
    const std::optional<QString> token = co_await QelTokenProvider::token();
    if (token)
        headers.append({"user_token", token->toUtf8()});
    co_return headers;
}

QCoro::Task<QelHttpResponse> QelApi::_post(std::shared_ptr<QelHttpClient> http, QString path,
                                           QByteArray body, bool decodeBody) {
    bool renewed = false;
    try {
        QList<QelHttpClient::Header> headers = co_await _authHeaders();
        co_return co_await http->post(path, body, std::move(headers), decodeBody);
    } catch (const QelHttpStatusError& e) {
        if (e.status() != 401)
            throw;
        // A token the backend no longer accepts (expired by its clock, revoked): one more
        // try with a new one. A 401 means nothing was done, so repeating is safe.
        renewed = QelTokenProvider::expire();
    }
    if (!renewed)
        throw sessionRefused();
    try {
        QList<QelHttpClient::Header> headers = co_await _authHeaders();
        co_return co_await http->post(std::move(path), std::move(body), std::move(headers),
                                      decodeBody);
    } catch (const QelHttpStatusError& e) {
        // Refused again: never a third try, the user decides (sign out or try again).
        if (e.status() != 401)
            throw;
    }
    throw sessionRefused();
}

QelHttpStatusError QelApi::sessionRefused() {
    return QelHttpStatusError::described(401, qelTr(QStringLiteral("sessionRefused")));
}

QCoro::Task<QelJson> QelApi::_postForObject(std::shared_ptr<QelHttpClient> http, QString path,
                                            QByteArray body) {
    QelHttpResponse response = co_await _post(std::move(http), path, std::move(body), true);
    // Not JSON (by its content type), or JSON but not an object.
    if (!response.json)
        throw QelFormatError(QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer));
    if (!response.json->is_object())
        throw QelJsonTypeError(QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer));
    co_return std::move(*response.json);
}

// Each operation takes its own reference to the HTTP client before its first wait: a destroyed
// client aborts its requests, and an operation's request runs to its end although the QelApi is
// let go meanwhile.

QCoro::Task<UserApiService> QelApi::userService() {
    auto http = _http;
    QelJson body = QelJson::object();
    body["platform"] = "windows";
    const QelJson json = co_await _postForObject(http, QStringLiteral("/user/service"),
                                                 jsonBody(body));
    co_return build<UserApiService>(json);
}

QCoro::Task<ApiBillingRates> QelApi::rates() {
    auto http = _http;
    const QelJson json = co_await _postForObject(http, QStringLiteral("/user/rates"),
                                                 jsonBody(QelJson::object()));
    co_return build<ApiBillingRates>(json);
}

QCoro::Task<bool> QelApi::subscribe(QString rateId) {
    auto http = _http;
    QelJson body = QelJson::object();
    body["rate_id"] = rateId.toStdString();
    // Any 2xx answer means done; its body is not read.
    co_await _post(http, QStringLiteral("/user/subscribe"), jsonBody(body), false);
    co_return true;
}

QCoro::Task<ApiBillingTransactions> QelApi::transactions(QelDateTime since, QelDateTime till) {
    auto http = _http;
    // The backend reads local wall-clock texts, whatever zone the moments were kept in.
    const auto localText = [](const QelDateTime& t) {
        return QelDateTime(t.instant(), false).toIsoText().toStdString();
    };
    QelJson body = QelJson::object();
    body["since"] = localText(since);
    body["till"] = localText(till);
    const QelJson json = co_await _postForObject(http, QStringLiteral("/user/transactions"),
                                                 jsonBody(body));
    co_return build<ApiBillingTransactions>(json);
}

QCoro::Task<ApiPayOrder> QelApi::payOrder(double amount) {
    auto http = _http;
    QelJson body = QelJson::object();
    body["amount"] = amount;
    body["gateway"] = "onpay";
    body["platform"] = "windows";
    const QByteArray text = jsonBody(body); // throws for NaN and Infinity, before sending
    const QelJson json = co_await _postForObject(http, QStringLiteral("/user/create_pay_order"),
                                                 text);
    co_return build<ApiPayOrder>(json);
}
