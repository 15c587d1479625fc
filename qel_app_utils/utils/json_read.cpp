#include "qel_app_utils/utils/json_read.h"

#include "qel_app_utils/utils/qel_error.h"

namespace {

const QelJson& nullJson() {
    static const QelJson value;
    return value;
}

[[noreturn]] void typeError(const char* key, const char* expected, const QelJson& got) {
    throw QelJsonTypeError(QStringLiteral("JSON type error: member \"%1\" must be %2, got %3")
                               .arg(QString::fromUtf8(key), QString::fromLatin1(expected),
                                    QString::fromLatin1(QelJsonRead::kindName(got))));
}

} // namespace

const char* QelJsonRead::kindName(const QelJson& value) {
    switch (value.type()) {
    case QelJson::value_t::null: return "null";
    case QelJson::value_t::object: return "object";
    case QelJson::value_t::array: return "array";
    case QelJson::value_t::string: return "string";
    case QelJson::value_t::boolean: return "boolean";
    case QelJson::value_t::number_integer:
    case QelJson::value_t::number_unsigned: return "integer";
    case QelJson::value_t::number_float: return "float";
    default: return "unknown";
    }
}

const QelJson& QelJsonRead::member(const QelJson& obj, const char* key) {
    if (!obj.is_object())
        return nullJson();
    auto it = obj.find(key);
    return it == obj.end() ? nullJson() : *it;
}

const QelJson& QelJsonRead::object(const QelJson& json, const char* context) {
    if (!json.is_object())
        typeError(context, "object", json);
    return json;
}

QString QelJsonRead::string(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (!v.is_string())
        typeError(key, "string", v);
    return QString::fromStdString(v.get_ref<const std::string&>());
}

double QelJsonRead::floating(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (!v.is_number_float())
        typeError(key, "float", v);
    return v.get<double>();
}

int64_t QelJsonRead::integer(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
        typeError(key, "64-bit integer", v);
    if (!v.is_number_integer())
        typeError(key, "integer", v);
    return v.get<int64_t>();
}

const QelJson& QelJsonRead::objectMember(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (!v.is_object())
        typeError(key, "object", v);
    return v;
}

const QelJson& QelJsonRead::array(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (!v.is_array())
        typeError(key, "array", v);
    return v;
}

bool QelJsonRead::boolean(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (!v.is_boolean())
        typeError(key, "boolean", v);
    return v.get<bool>();
}

std::optional<QString> QelJsonRead::optionalString(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (v.is_null())
        return std::nullopt;
    if (!v.is_string())
        typeError(key, "string or null", v);
    return QString::fromStdString(v.get_ref<const std::string&>());
}

QelJson QelJsonRead::parse(const QByteArray& text) {
    try {
        return QelJson::parse(text.begin(), text.end());
    } catch (const QelJson::exception& e) {
        throw QelFormatError(
            QStringLiteral("JSON parse error: %1").arg(QString::fromUtf8(e.what())));
    }
}

QByteArray QelJsonRead::dump(const QelJson& json) {
    // Strict: invalid UTF-8 in a string is an error, not silently replaced.
    try {
        return QByteArray::fromStdString(json.dump());
    } catch (const QelJson::exception& e) {
        throw QelFormatError(
            QStringLiteral("JSON write error: %1").arg(QString::fromUtf8(e.what())));
    }
}
