#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <optional>

using QelJson = nlohmann::ordered_json;

// Strict member readers: a missing member reads as null; a member of another type throws
// QelJsonTypeError naming it. "float" is a number written with a fraction or exponent,
// "integer" one written as a whole number.
class QelJsonRead {
public:
    static const QelJson& object(const QelJson& json, const char* context = "value");
    static QString string(const QelJson& obj, const char* key);
    static double floating(const QelJson& obj, const char* key);
    static int64_t integer(const QelJson& obj, const char* key);
    static const QelJson& objectMember(const QelJson& obj, const char* key);
    static const QelJson& array(const QelJson& obj, const char* key);
    static bool boolean(const QelJson& obj, const char* key);
    static std::optional<QString> optionalString(const QelJson& obj, const char* key);
    // Member or null when absent; never throws for a missing key.
    static const QelJson& member(const QelJson& obj, const char* key);
    // "string", "float", "integer", ... for messages.
    static const char* kindName(const QelJson& value);

    // Parses UTF-8 JSON text; malformed text throws QelFormatError.
    static QelJson parse(const QByteArray& text);
    static QByteArray dump(const QelJson& json);
};
