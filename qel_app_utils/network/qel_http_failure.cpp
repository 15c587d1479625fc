#include "qel_app_utils/network/qel_http_failure.h"

#include "qel_app_utils/utils/json_read.h"

namespace {

QString seconds(std::chrono::milliseconds ms) {
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

} // namespace

QString QelHttpFailure::connectTimeout(std::chrono::milliseconds timeout) {
    return QStringLiteral("Не удалось подключиться к серверу за %1 с. Проверьте подключение к "
                          "интернету и попробуйте ещё раз.")
        .arg(seconds(timeout));
}

QString QelHttpFailure::receiveTimeout(std::chrono::milliseconds timeout) {
    return QStringLiteral("Сервер не отвечает: за %1 с не пришло ни одного ответа. Попробуйте "
                          "ещё раз позже.")
        .arg(seconds(timeout));
}

QString QelHttpFailure::noConnection() {
    return QStringLiteral("Нет связи с сервером. Проверьте подключение к интернету и "
                          "попробуйте ещё раз.");
}

QString QelHttpFailure::insecureConnection() {
    return QStringLiteral("Не удалось установить защищённое соединение: сертификат сервера не "
                          "прошёл проверку. Запрос не отправлен.");
}

QString QelHttpFailure::closedEarly() {
    return QStringLiteral("Сервер закрыл соединение, не дав ответа. Попробуйте ещё раз.");
}

QString QelHttpFailure::abandoned() {
    return QStringLiteral("Запрос прерван.");
}

QString QelHttpFailure::unexpectedAnswer() {
    return QStringLiteral("Сервер прислал ответ, который программа не понимает. Попробуйте ещё "
                          "раз позже.");
}

QString QelHttpFailure::status(int status) {
    if (status >= 500 && status <= 599)
        return QStringLiteral("Ошибка на сервере (код %1). Попробуйте ещё раз позже.").arg(status);
    return QStringLiteral("Сервер отклонил запрос (код %1).").arg(status);
}

std::optional<QString> QelHttpFailure::reasonOf(const QByteArray& contentType,
                                                const QByteArray& body) {
    if (!isJsonContentType(contentType))
        return std::nullopt;
    QelJson json;
    try {
        json = QelJsonRead::parse(QString::fromUtf8(body).toUtf8());
    } catch (const QelError&) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    for (const char* key : {"detail", "error"}) {
        const QelJson& member = QelJsonRead::member(json, key);
        if (!member.is_string())
            continue;
        QString reason = QString::fromStdString(member.get<std::string>()).simplified();
        if (reason.isEmpty())
            continue;
        if (reason.size() > kMaxReason)
            reason = reason.left(kMaxReason - 1) + QChar(0x2026);
        return reason;
    }
    return std::nullopt;
}

QelHttpStatusError QelHttpFailure::statusError(int status, const QByteArray& contentType,
                                               const QByteArray& body) {
    return QelHttpStatusError::described(
        status, reasonOf(contentType, body).value_or(QelHttpFailure::status(status)));
}

bool QelHttpFailure::mayHaveTakenEffect(const std::exception& failure) {
    const auto* refusal = dynamic_cast<const QelHttpStatusError*>(&failure);
    return !refusal || refusal->status() < 400 || refusal->status() > 499;
}

bool QelHttpFailure::isJsonContentType(const QByteArray& contentType) {
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

bool QelHttpFailure::isTlsFailure(QNetworkReply::NetworkError error) {
    // Qt reports a certificate that fails verification as a failed handshake.
    return error == QNetworkReply::SslHandshakeFailedError;
}

QString QelHttpFailure::transport(QNetworkReply::NetworkError error) {
    if (isTlsFailure(error))
        return insecureConnection();
    if (error == QNetworkReply::RemoteHostClosedError)
        return closedEarly();
    return noConnection();
}
