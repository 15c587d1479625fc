#include "qel_open_ai/utils/qel_json_fixer.h"

#include "qel_app_utils/utils/qel_log.h"

#include <algorithm>

namespace {

QelJson parseLenient(QByteArrayView text) {
    return QelJson::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace

void QelJsonFixer::Scan::feed(QByteArrayView bytes) {
    const char* at = bytes.begin();
    const char* const end = bytes.end();
    while (at != end && _state != State::over) {
        if (_state == State::start) {
            if (*at++ != '{') {
                _state = State::over;
                return;
            }
            _state = State::open;
            _depth = 1;
            continue;
        }
        if (_state == State::closed) {
            // Text after the outer object: this tail can no longer be one frame.
            _state = State::over;
            return;
        }
        if (_inString) {
            // Most of a long answer is string content: skip to the next quote or backslash.
            if (_escaped) {
                _escaped = false;
                ++at;
                continue;
            }
            while (at != end && *at != '"' && *at != '\\')
                ++at;
            if (at == end)
                return;
            if (*at++ == '\\')
                _escaped = true;
            else
                _inString = false;
            continue;
        }
        switch (*at++) {
        case '"': _inString = true; break;
        case '{':
        case '[': ++_depth; break;
        case '}':
        case ']':
            if (--_depth == 0)
                _state = State::closed;
            break;
        default: break;
        }
    }
}

QelJsonFixer::QelJsonFixer(QByteArray separator, std::optional<Tail> remainder)
    : _separator(std::move(separator)), _remainder(std::move(remainder)) {}

QelJsonFixer::QelJsonFixer(QByteArray separator, OnMessage onMessage,
                           std::optional<Tail> remainder)
    : QelJsonFixer(std::move(separator), std::move(remainder)) {
    _onFrame = [onMessage = std::move(onMessage)](QByteArrayView frame) {
        const QelJson json = parseLenient(frame);
        if (!json.is_object())
            return false;
        onMessage(json);
        return true;
    };
}

QelJsonFixer QelJsonFixer::forFrames(QByteArray separator, OnFrame onFrame,
                                     std::optional<Tail> remainder) {
    QelJsonFixer fixer(std::move(separator), std::move(remainder));
    fixer._onFrame = std::move(onFrame);
    return fixer;
}

bool QelJsonFixer::_looksComplete(QByteArrayView part) {
    return !part.isEmpty() && part.front() == '{' && part.back() == '}';
}

bool QelJsonFixer::decode(QByteArrayView chunk) {
    QByteArray text;
    Scan scan;
    qsizetype searchFrom = 0;
    const bool carried = _remainder.has_value();
    if (carried) {
        // Appending in place keeps a long carried frame from being copied per chunk.
        text = std::move(_remainder->text);
        scan = _remainder->scan;
        searchFrom = std::max<qsizetype>(0, text.size() - _separator.size() + 1);
        text.append(chunk);
    } else {
        text = chunk.toByteArray();
    }
    _remainder.reset();
    if (_separator.isEmpty()) {
        if (text.size() > maxFrameBytes)
            return false;
        _remainder = Tail{std::move(text), Scan()};
        return true;
    }

    const QByteArrayView all(text);
    qsizetype start = 0;
    for (qsizetype at = all.indexOf(_separator, searchFrom); at >= 0;
         at = all.indexOf(_separator, start)) {
        const QByteArrayView part = all.sliced(start, at - start);
        if (part.size() > maxFrameBytes)
            return false;
        if (_looksComplete(part))
            _sinkMessage(part);
        start = at + _separator.size();
    }

    // The last part is a frame only when it is one: a chunk may end just after an inner "}"
    // of a frame that goes on in the next chunk, and that frame must not be lost. The scan
    // tells when a parse can succeed, so a long frame is not parsed again at every "}".
    const QByteArrayView last = all.sliced(start);
    if (last.size() > maxFrameBytes)
        return false;
    if (start == 0 && carried) {
        scan.feed(chunk);
    } else {
        scan = Scan();
        scan.feed(last);
    }
    if (scan.closedAtEnd() && _onFrame(last))
        return true;
    _remainder = Tail{start == 0 ? std::move(text) : last.toByteArray(), scan};
    return true;
}

void QelJsonFixer::_sinkMessage(QByteArrayView frame) {
    if (!_onFrame(frame)) {
        qCWarning(lcDiag).noquote()
            << QStringLiteral("QelJsonFixer failed to decode message JSON: ") +
                   QString::fromUtf8(frame);
    }
}
