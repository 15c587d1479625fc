#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"

#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_open_ai/utils/qel_json_fixer.h"

namespace {

// Length of a UTF-8 sequence from its lead byte; 1 for bytes the decoder will reject anyway.
int sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Number of bytes at the end that start a character still waiting for its continuation.
qsizetype incompleteTail(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        return sequenceLength(byte) > back ? back : 0;
    }
    return 0;
}

// Reads an update straight from the frame text, without building a JSON document: only the
// members the record needs are kept (the last one wins for a repeated member, as in a parsed
// document). Acceptance is nlohmann's own parser, so what passes is what parse() accepts.
class UpdateReader {
public:
    using Json = QelJson;

    // False when the text is not one JSON object.
    bool read(QByteArrayView text) {
        return Json::sax_parse(text.begin(), text.end(), this) && _rootIsObject;
    }
    // All members have the kinds the record needs; otherwise the record reader names the fault.
    bool fits() const {
        return _message == Kind::object && _role == Kind::string && _content == Kind::string &&
               _mode == Kind::string;
    }
    QelSdkChatUpdate take() {
        return QelSdkChatUpdate(
            QelSdkMessage(std::move(_roleText), std::move(_contentText),
                          _typeIsError ? QelSdkMessageType::error : QelSdkMessageType::ok),
            _modeIsReplace ? QelSdkTextUpdateMode::replace : QelSdkTextUpdateMode::append);
    }

    bool null() { return _valueOfKind(Kind::other); }
    bool boolean(bool) { return _valueOfKind(Kind::other); }
    bool number_integer(Json::number_integer_t) { return _valueOfKind(Kind::other); }
    bool number_unsigned(Json::number_unsigned_t) { return _valueOfKind(Kind::other); }
    bool number_float(Json::number_float_t, const Json::string_t&) {
        return _valueOfKind(Kind::other);
    }
    bool binary(Json::binary_t&) { return _valueOfKind(Kind::other); }
    bool string(Json::string_t& value) {
        if (_depth == 1 && _topKey == Key::mode) {
            _mode = Kind::string;
            _modeIsReplace = value == "replace";
        } else if (_depth == 1) {
            // A repeated "message" given as a text replaces the object, as in a parsed document.
            _valueOfKind(Kind::other);
        } else if (_inMessage()) {
            switch (_messageKey) {
            case Key::role:
                _role = Kind::string;
                _roleText = QString::fromUtf8(value.data(), qsizetype(value.size()));
                break;
            case Key::content:
                _content = Kind::string;
                _contentText = QString::fromUtf8(value.data(), qsizetype(value.size()));
                break;
            case Key::type:
                _typeIsError = value == "error";
                break;
            default:
                break;
            }
        }
        return _depth > 0; // a bare string is not an object
    }
    bool start_object(std::size_t) {
        if (_depth == 0)
            _rootIsObject = true;
        else if (_depth == 1 && _topKey == Key::message) {
            _message = Kind::object;
            _messageOpen = true;
            _role = _content = Kind::other;
            _typeIsError = false;
        } else
            _valueOfKind(Kind::other);
        ++_depth;
        return _rootIsObject;
    }
    bool end_object() {
        if (--_depth == 1)
            _messageOpen = false;
        return true;
    }
    bool start_array(std::size_t) {
        if (_depth == 0)
            return false;
        _valueOfKind(Kind::other);
        ++_depth;
        return true;
    }
    bool end_array() {
        --_depth;
        return true;
    }
    bool key(Json::string_t& name) {
        if (_depth == 1)
            _topKey = name == "message" ? Key::message : name == "mode" ? Key::mode : Key::other;
        else if (_depth == 2 && _messageOpen)
            _messageKey = name == "role"      ? Key::role
                          : name == "content" ? Key::content
                          : name == "type"    ? Key::type
                                              : Key::other;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    enum class Kind { other, string, object };
    enum class Key { other, message, mode, role, content, type };

    bool _inMessage() const { return _depth == 2 && _messageOpen; }
    // Notes the kind of the value of the member being read (a container counts here at its
    // start).
    bool _valueOfKind(Kind kind) {
        if (_depth == 1) {
            if (_topKey == Key::message)
                _message = kind;
            else if (_topKey == Key::mode)
                _mode = kind;
        } else if (_inMessage()) {
            switch (_messageKey) {
            case Key::role:
                _role = kind;
                break;
            case Key::content:
                _content = kind;
                break;
            case Key::type:
                _typeIsError = false;
                break;
            default:
                break;
            }
        }
        return _depth > 0; // a bare scalar is not an object
    }

    int _depth = 0;
    bool _rootIsObject = false;
    bool _messageOpen = false;
    Key _topKey = Key::other;     // the member being read in the frame's object
    Key _messageKey = Key::other; // the member being read in "message"
    Kind _message = Kind::other;
    Kind _role = Kind::other;
    Kind _content = Kind::other;
    Kind _mode = Kind::other;
    bool _typeIsError = false;
    bool _modeIsReplace = false;
    QString _roleText;
    QString _contentText;
};

} // namespace

QelChatDecoder::QelChatDecoder(OnUpdate onUpdate, OnError onError)
    : _onUpdate(std::move(onUpdate)), _onError(std::move(onError)) {}

bool QelChatDecoder::feed(const QByteArray& bytes) {
    if (_stopped)
        return false;
    // A character split between chunks waits here for its last bytes.
    QByteArray joined;
    QByteArrayView data(bytes);
    if (!_partialChar.isEmpty()) {
        joined = _partialChar + bytes;
        data = joined;
    }
    const qsizetype tail = incompleteTail(data);
    _partialChar = data.last(tail).toByteArray();
    data.chop(tail);
    if (data.isEmpty())
        return true;

    QelJsonFixer fixer = QelJsonFixer::forFrames(
        QelJsonFixer::defaultSeparator(), [this](QByteArrayView frame) { return _onFrame(frame); },
        std::move(_remainder));
    const bool fits = fixer.decode(data);
    _remainder = fixer.takeRemainder();
    if (!fits && !_stopped)
        _fail(std::make_shared<QelFormatError>(
            qelTr(QStringLiteral("chatAnswer.partTooLong"))
                .arg(QelJsonFixer::maxFrameBytes / (1024 * 1024))));
    return !_stopped;
}

bool QelChatDecoder::finish() {
    if (_stopped)
        return false;
    if (!_partialChar.isEmpty()) {
        _fail(std::make_shared<QelTransportError>(
            qelTr(QStringLiteral("chatAnswer.endsInsideCharacter"))));
        return false;
    }
    if (_remainder && !_remainder->text.isEmpty())
        qCInfo(lcDiag).noquote() << QStringLiteral("QelChatDecoder dropped an unfinished frame of "
                                                   "%1 bytes at the end of the answer")
                                        .arg(_remainder->text.size());
    _remainder.reset();
    return true;
}

bool QelChatDecoder::_onFrame(QByteArrayView frame) {
    if (_stopped)
        return true;
    // Checked frame by frame: the frames read before a bad byte in the same piece are kept.
    if (!frame.isValidUtf8()) {
        _fail(std::make_shared<QelTransportError>(qelTr(QStringLiteral("chatAnswer.notUtf8"))));
        return true;
    }
    UpdateReader reader;
    if (!reader.read(frame))
        return false;
    if (_stopped)
        return true;
    if (reader.fits()) {
        _onUpdate(reader.take());
        return true;
    }
    // A rare misfit: the record reader on the parsed document gives the exact fault.
    try {
        QelSdkChatUpdate::fromJson(QelJson::parse(frame.begin(), frame.end()));
    } catch (const QelJsonTypeError& e) {
        // An update that does not fit the record is reported; the next one is read as usual.
        _onError(std::make_shared<QelJsonTypeError>(e));
    }
    return true;
}

void QelChatDecoder::_fail(QelErrorPtr error) {
    _stopped = true;
    _onError(error);
}
