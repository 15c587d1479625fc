#include "qel_gpt_desktop/api/qel_http_client.h"

#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_open_ai/client/qel_http_failure.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

using namespace std::chrono;

// Request log on lcHttp. Secrets never reach it: the "user_token" header's value and the
// "api_key"/"user_token" members of JSON bodies are written as <redacted>.
struct QelHttpClient::RequestLog {
    void request(const QUrl& url, milliseconds connect, milliseconds receive,
                 const QList<Header>& headers, const QByteArray& body) const {
        qCDebug(lcHttp).noquote() << "QelHttpClient request: POST" << url.toString()
                                  << "connectTimeout" << connect.count() << "ms receiveTimeout"
                                  << receive.count() << "ms";
        for (const auto& [name, value] : QelLog::redactHeaders(headers, {"user_token"}))
            qCDebug(lcHttp).noquote() << "QelHttpClient request header:" << name + ": " + value;
        qCDebug(lcHttp).noquote() << "QelHttpClient request body:" << bodyText(body, true);
    }

    void response(const QUrl& url, const QNetworkReply& reply, const QByteArray& body,
                  bool json) const {
        qCDebug(lcHttp).noquote()
            << "QelHttpClient response:"
            << reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
            << url.toString();
        QList<Header> headers;
        for (const auto& pair : reply.rawHeaderPairs())
            headers.append({pair.first, pair.second});
        for (const auto& [name, value] : QelLog::redactHeaders(headers, {"user_token"}))
            qCDebug(lcHttp).noquote() << "QelHttpClient response header:" << name + ": " + value;
        qCDebug(lcHttp).noquote() << "QelHttpClient response body:" << bodyText(body, json);
    }

    // detail: what went wrong in technical terms, beside the text people are shown.
    void failure(const QUrl& url, const QelError& error, const QString& detail) const {
        qCDebug(lcHttp).noquote() << "QelHttpClient failure:" << url.toString() << error.typeName()
                                  << detail << "|" << error.description();
    }

private:
    static void redact(QelJson& json) {
        if (json.is_object()) {
            for (auto& [key, value] : json.items()) {
                if (key == "api_key" || key == "user_token")
                    value = QelLog::redacted().toStdString();
                else
                    redact(value);
            }
        } else if (json.is_array()) {
            for (QelJson& element : json)
                redact(element);
        }
    }

    // JSON with its secrets redacted; anything else only by size, since it is not read.
    static QString bodyText(const QByteArray& body, bool json) {
        if (json) {
            try {
                QelJson value = QelJsonRead::parse(body);
                redact(value);
                return QString::fromUtf8(QelJsonRead::dump(value));
            } catch (const QelError&) {
            }
        }
        return QStringLiteral("<%1 bytes>").arg(body.size());
    }
};

struct QelHttpClient::Client {
    // Deleted later: the last owner may be a request finishing inside the manager's signal.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> manager{
        nullptr, [](QNetworkAccessManager* m) { m->deleteLater(); }};
    QString baseUrl;
    milliseconds connectTimeout{};
    milliseconds receiveTimeout{};
    std::shared_ptr<const RequestLog> log;
};

QelHttpClient::QelHttpClient(QString baseUrl, milliseconds connectTimeout,
                             milliseconds receiveTimeout)
    : _baseUrl(std::move(baseUrl)), _connectTimeout(connectTimeout),
      _receiveTimeout(receiveTimeout) {
    _buildClient();
}

QelHttpClient::~QelHttpClient() = default;

qint64 QelHttpClient::connectTimeoutSeconds() const {
    return duration_cast<seconds>(_connectTimeout).count();
}

qint64 QelHttpClient::receiveTimeoutSeconds() const {
    return duration_cast<seconds>(_receiveTimeout).count();
}

void QelHttpClient::_buildClient() {
    auto client = std::make_shared<Client>();
    client->manager.reset(new QNetworkAccessManager());
    // Redirects are answers outside 200..299 like any other: the token never follows one.
    client->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client->baseUrl = _baseUrl;
    client->connectTimeout = _connectTimeout;
    client->receiveTimeout = _receiveTimeout;
    client->log = _logger();
    _client = std::move(client);
}

std::shared_ptr<const QelHttpClient::RequestLog> QelHttpClient::_logger() {
#ifdef NDEBUG
    return nullptr;
#else
    static const auto log = std::make_shared<const RequestLog>();
    return log;
#endif
}

bool QelHttpClient::isJsonContentType(const QByteArray& contentType) {
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

namespace {

struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

QString seconds1(milliseconds ms) {
    return ms.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(ms.count() / 1000)
                                  : QStringLiteral("%1 ms").arg(ms.count());
}

} // namespace

QCoro::Task<QelHttpResponse> QelHttpClient::post(QString path, QByteArray body,
                                                 QList<Header> headers, bool decodeBody) const {
    // Everything below uses this copy, never `this`: the owner may go away while we wait.
    const std::shared_ptr<Client> client = _client;
    const QUrl url(client->baseUrl + path);
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (client->log)
        client->log->request(url, client->connectTimeout, client->receiveTimeout, headers, body);

    auto fail = [&](const QelError& error, const QString& detail) {
        if (client->log)
            client->log->failure(url, error, detail);
    };

    std::unique_ptr<QNetworkReply, DeleteLater> reply(client->manager->post(request, body));
    enum class Stop { None, Connect, Receive } stop = Stop::None;
    QTimer connectTimer;
    QTimer receiveTimer;
    connectTimer.setSingleShot(true);
    receiveTimer.setSingleShot(true);
    QNetworkReply* r = reply.get();
    QObject::connect(&connectTimer, &QTimer::timeout, &connectTimer, [&stop, r] {
        stop = Stop::Connect;
        r->abort();
    });
    QObject::connect(&receiveTimer, &QTimer::timeout, &receiveTimer, [&stop, r] {
        stop = Stop::Receive;
        r->abort();
    });
    // Once the request is out, the receive time-out runs, and restarts with every piece.
    auto progressed = [&connectTimer, &receiveTimer, receive = client->receiveTimeout] {
        connectTimer.stop();
        receiveTimer.start(receive);
    };
    QObject::connect(r, &QNetworkReply::requestSent, &receiveTimer, progressed);
    QObject::connect(r, &QNetworkReply::metaDataChanged, &receiveTimer, progressed);
    QObject::connect(r, &QNetworkReply::readyRead, &receiveTimer, progressed);
    connectTimer.start(client->connectTimeout);

    co_await r;
    connectTimer.stop();
    receiveTimer.stop();

    if (stop == Stop::Connect) {
        const QelTimeoutError error(QelHttpFailure::connectTimeout(client->connectTimeout));
        fail(error,
             QStringLiteral("no connection within %1").arg(seconds1(client->connectTimeout)));
        throw error;
    }
    if (stop == Stop::Receive) {
        const QelTimeoutError error(QelHttpFailure::receiveTimeout(client->receiveTimeout));
        fail(error,
             QStringLiteral("nothing received for %1").arg(seconds1(client->receiveTimeout)));
        throw error;
    }
    const QVariant statusAttr = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        const QelTransportError error(QelHttpFailure::transport(r->error()));
        fail(error, r->errorString());
        throw error;
    }
    QelHttpResponse response;
    response.status = statusAttr.toInt();
    response.contentType = r->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.body = r->readAll();
    const bool json = isJsonContentType(response.contentType);
    if (client->log)
        client->log->response(url, *r, response.body, json);
    if (response.status < 200 || response.status > 299) {
        // The backend's own reason when it gave one; the status is in the log above.
        const QelHttpStatusError error =
            QelHttpFailure::statusError(response.status, response.contentType, response.body);
        fail(error, QStringLiteral("HTTP %1").arg(response.status));
        throw error;
    }
    if (r->error() != QNetworkReply::NoError) {
        const QelTransportError error(QelHttpFailure::transport(r->error()));
        fail(error, r->errorString());
        throw error;
    }
    if (json && decodeBody) {
        try {
            // Malformed UTF-8 becomes the replacement character before parsing.
            response.json = QelJsonRead::parse(QString::fromUtf8(response.body).toUtf8());
        } catch (const QelError& parseError) {
            const QelFormatError error(QelHttpFailure::unexpectedAnswer());
            fail(error, parseError.description());
            throw error;
        }
    }
    co_return response;
}
