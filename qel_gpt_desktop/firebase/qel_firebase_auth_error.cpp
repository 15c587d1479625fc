/*
 * Turns the identity service's error texts, and failures to reach it, into typed errors with a
 * short client code and a Russian message. fromService cuts the code out of the text and looks it
 * up in a table built on first use; codes not listed there are converted by form. endsSession then
 * judges by the client code alone, so the codes in the table also decide which failures sign the
 * user out.
 */
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"

#include <QHash>

namespace {

struct Known {
    const char* code;
    const char* message; // UTF-8
};

// Identity Toolkit and Secure Token error texts, mapped as the Firebase clients map them.
const QHash<QString, Known>& knownErrors() {
    static const QHash<QString, Known> map = {
        {"EMAIL_NOT_FOUND", {"user-not-found", "Неверный адрес электронной почты или пароль."}},
        {"INVALID_PASSWORD", {"wrong-password", "Неверный адрес электронной почты или пароль."}},
        {"INVALID_LOGIN_CREDENTIALS",
         {"invalid-credential", "Неверный адрес электронной почты или пароль."}},
        {"USER_DISABLED", {"user-disabled", "Учётная запись отключена. Обратитесь в поддержку."}},
        {"TOO_MANY_ATTEMPTS_TRY_LATER",
         {"too-many-requests", "Слишком много попыток. Попробуйте позже."}},
        {"INVALID_EMAIL", {"invalid-email", "Адрес электронной почты указан неверно."}},
        {"MISSING_EMAIL", {"missing-email", "Укажите адрес электронной почты."}},
        {"MISSING_PASSWORD", {"missing-password", "Введите пароль."}},
        {"USER_NOT_FOUND",
         {"user-not-found", "Учётная запись не найдена. Войдите снова."}},
        {"TOKEN_EXPIRED", {"user-token-expired", "Сеанс истёк. Войдите снова."}},
        {"INVALID_REFRESH_TOKEN", {"user-token-expired", "Сеанс истёк. Войдите снова."}},
        {"INVALID_ID_TOKEN", {"invalid-user-token", "Сеанс недействителен. Войдите снова."}},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN",
         {"requires-recent-login", "Сеанс устарел. Войдите снова."}},
    };
    return map;
}

// "SOME_CODE : details" -> "some-code".
QString codeForm(const QString& serviceCode) {
    return serviceCode.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

} // namespace

// The base is initialised before the members, so the text form is composed while both strings are
// still intact; the moves come after.
QelFirebaseAuthError::QelFirebaseAuthError(QString code, QString message)
    : QelError(QStringLiteral("[firebase_auth/%1] %2").arg(code, message)),
      _code(std::move(code)), _message(std::move(message)) {}

QelFirebaseAuthError QelFirebaseAuthError::fromService(const QString& serviceMessage) {
    // Details after the first colon are cut off before the lookup: "WEAK_PASSWORD : Password
    // should be..." is looked up as WEAK_PASSWORD, is not in the table, and becomes
    // "weak-password" with the whole text kept in the message.
    const QString serviceCode = serviceMessage.section(QLatin1Char(':'), 0, 0).trimmed();
    const auto it = knownErrors().constFind(serviceCode);
    if (it != knownErrors().constEnd())
        return {QString::fromUtf8(it->code), QString::fromUtf8(it->message)};
    if (serviceCode.isEmpty())
        return {QStringLiteral("unknown"),
                QStringLiteral("Сервис входа ответил ошибкой без описания.")};
    return {codeForm(serviceCode),
            QStringLiteral("Сервис входа отклонил запрос: %1").arg(serviceMessage.trimmed())};
}

QelFirebaseAuthError QelFirebaseAuthError::networkFailure() {
    return {QStringLiteral("network-request-failed"),
            QStringLiteral("Нет связи с сервисом входа. Проверьте подключение к интернету.")};
}

// Shares its code with networkFailure, so only the message tells the two apart, and neither ends
// the session.
QelFirebaseAuthError QelFirebaseAuthError::insecureConnection() {
    return {QStringLiteral("network-request-failed"),
            QStringLiteral("Не удалось установить защищённое соединение с сервисом входа: его "
                           "сертификат не прошёл проверку.")};
}

// Compares client codes, not service codes: EMAIL_NOT_FOUND and USER_NOT_FOUND both arrive as
// "user-not-found" and both count. Being offline is not listed, so a kept session survives it.
bool QelFirebaseAuthError::endsSession() const {
    return _code == QLatin1String("user-token-expired") ||
           _code == QLatin1String("user-disabled") ||
           _code == QLatin1String("user-not-found") ||
           _code == QLatin1String("invalid-user-token");
}
