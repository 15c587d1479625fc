#pragma once

// Unsigned tokens shaped like the Auth Emulator's ID tokens: the backend stand-in only decodes
// them.

#include <QByteArray>
#include <QString>

inline QByteArray qelBase64Url(const QByteArray& text) {
    return text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A token carrying these claims (JSON text).
inline QByteArray qelUnsignedToken(const QByteArray& claims) {
    return qelBase64Url(R"({"alg":"none","typ":"JWT"})") + '.' + qelBase64Url(claims) + '.';
}

// The token of a signed-in user; the address is made from the id unless given.
inline QString qelTestIdToken(const QByteArray& userId, const QByteArray& email = {}) {
    return QString::fromLatin1(qelUnsignedToken(
        R"({"iss":"securetoken.google.com/demo-tarvo","user_id":")" + userId + R"(","email":")" +
        (email.isEmpty() ? userId + "@example.ru" : email) + R"("})"));
}
