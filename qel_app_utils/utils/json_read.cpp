/*
 * Reads typed members out of parsed JSON and converts between JSON values and bytes, turning the
 * library's exceptions into the program's own errors. The typed readers fetch through one lookup
 * that yields null for an absent member, then test the kind before converting, so absence and a
 * wrong type end in the same type error unless null is accepted. Error texts name the member and
 * the kinds involved but not the value found.
 */
#include "qel_app_utils/utils/json_read.h"

#include "qel_app_utils/utils/qel_error.h"

#include <algorithm>
#include <string>

namespace {

// One shared null that lives as long as the program, so a lookup can return a reference even when
// there is no member to refer to.
const QelJson& nullJson() {
    static const QelJson value;
    return value;
}

[[noreturn]] void typeError(const char* key, const char* expected, const QelJson& got) {
    throw QelJsonTypeError(QStringLiteral("JSON type error: member \"%1\" must be %2, got %3")
                               .arg(QString::fromUtf8(key), QString::fromLatin1(expected),
                                    QString::fromLatin1(QelJsonRead::kindName(got))));
}

// The kind of fault in our own words. The parser's message quotes the text it was reading,
// and a body may hold a key or a token there, so none of it is passed on.
QString parseFault(const QelJson::exception& e, qsizetype size) {
    // Tested first because the parser would report empty text as an unexpected end of input.
    if (size == 0)
        return QStringLiteral("the text is empty");
    if (e.id == 406)
        return QStringLiteral("a number is out of range");
    std::string head = e.what();
    // What follows this marker is quoted input. It is cut off before the search below, since a
    // body containing words such as "invalid string" could otherwise pick the wrong kind.
    head = head.substr(0, head.find("; last read:"));
    auto has = [&head](const char* words) { return head.find(words) != std::string::npos; };
    // The first match wins, so the order matters. "unexpected end of input" contains "expected end
    // of input" and must come before it, and the specific string faults must precede the general
    // "invalid string", which their messages also contain.
    static const struct {
        const char* words;
        const char* kind;
    } kinds[] = {
        {"unexpected end of input", "the text ends too early"},
        {"missing closing quote", "a string is not closed"},
        {"ill-formed UTF-8", "a string is not valid UTF-8"},
        {"control character", "a string holds an unescaped control character"},
        {"invalid string", "a string holds an invalid escape"},
        {"invalid number", "a malformed number"},
        {"invalid literal", "a malformed literal"},
        {"expected end of input", "text after the end of the value"},
    };
    for (const auto& [words, kind] : kinds)
        if (has(words))
            return QString::fromLatin1(kind);
    return QStringLiteral("an unexpected token");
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

// A value that is not an object reads as null too, just like a missing key. A found member is
// returned by reference into obj, so obj must outlive its use.
const QelJson& QelJsonRead::member(const QelJson& obj, const char* key) {
    if (!obj.is_object())
        return nullJson();
    auto it = obj.find(key);
    return it == obj.end() ? nullJson() : *it;
}

// Checks the value itself rather than a member; context only stands in for the member name in the
// error.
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

// No conversion from whole numbers: 5.0 passes, 5 throws.
double QelJsonRead::floating(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    if (!v.is_number_float())
        typeError(key, "float", v);
    return v.get<double>();
}

int64_t QelJsonRead::integer(const QelJson& obj, const char* key) {
    const QelJson& v = member(obj, key);
    // The library counts unsigned values as integers too, so this test must come first:
    // 9223372036854775808 would pass the next one and not fit the signed result.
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

// A missing member and an explicit null both give nullopt; any other non-string still throws.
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
    } catch (const QelJson::parse_error& e) {
        // The parser counts the end of input as one more byte, so the position is capped at the
        // text's size.
        throw QelFormatError(QStringLiteral("JSON parse error at byte %1 of %2: %3")
                                 .arg(qsizetype(std::min<std::size_t>(e.byte, text.size())))
                                 .arg(text.size())
                                 .arg(parseFault(e, text.size())));
    } catch (const QelJson::exception& e) {
        // Faults that are not syntax errors, such as a number too large for a double, carry no
        // byte position.
        throw QelFormatError(
            QStringLiteral("JSON parse error: %1").arg(parseFault(e, text.size())));
    }
}

QByteArray QelJsonRead::dump(const QelJson& json) {
    // Strict: invalid UTF-8 in a string is an error, not silently replaced.
    try {
        return QByteArray::fromStdString(json.dump());
    } catch (const QelJson::exception& e) {
        // Only the kind: the message would quote a byte of the text.
        throw QelFormatError(e.id == 316
                                 ? QStringLiteral("JSON write error: a text is not valid UTF-8")
                                 : QStringLiteral("JSON write error %1").arg(e.id));
    }
}
