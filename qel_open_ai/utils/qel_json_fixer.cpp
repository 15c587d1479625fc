#include "qel_open_ai/utils/qel_json_fixer.h"

#include "qel_app_utils/utils/qel_log.h"

#include <algorithm>

namespace {

QelJson parseLenient(QByteArrayView text) {
    return QelJson::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace

QelJsonFixer::QelJsonFixer(QByteArray separator, std::optional<QByteArray> remainder)
    : _separator(std::move(separator)), _remainder(std::move(remainder)) {}

QelJsonFixer::QelJsonFixer(QByteArray separator, OnMessage onMessage,
                           std::optional<QByteArray> remainder)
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
                                     std::optional<QByteArray> remainder) {
    QelJsonFixer fixer(std::move(separator), std::move(remainder));
    fixer._onFrame = std::move(onFrame);
    return fixer;
}

bool QelJsonFixer::_looksComplete(QByteArrayView part) {
    return !part.isEmpty() && part.front() == '{' && part.back() == '}';
}

void QelJsonFixer::decode(QByteArrayView chunk) {
    QByteArray text;
    qsizetype searchFrom = 0;
    if (_remainder) {
        // Appending in place keeps a long carried frame from being copied per chunk.
        text = std::move(*_remainder);
        searchFrom = std::max<qsizetype>(0, text.size() - _separator.size() + 1);
        text.append(chunk);
    } else {
        text = chunk.toByteArray();
    }
    _remainder.reset();
    if (_separator.isEmpty()) {
        _remainder = std::move(text);
        return;
    }

    const QByteArrayView all(text);
    qsizetype start = 0;
    for (qsizetype at = all.indexOf(_separator, searchFrom); at >= 0;
         at = all.indexOf(_separator, start)) {
        const QByteArrayView part = all.sliced(start, at - start);
        if (_looksComplete(part))
            _sinkMessage(part);
        start = at + _separator.size();
    }

    // The last part is a frame only when it is one: a chunk may end just after an inner "}"
    // of a frame that goes on in the next chunk, and that frame must not be lost.
    const QByteArrayView last = all.sliced(start);
    if (_looksComplete(last) && _onFrame(last))
        return;
    _remainder = start == 0 ? std::move(text) : last.toByteArray();
}

void QelJsonFixer::_sinkMessage(QByteArrayView frame) {
    if (!_onFrame(frame)) {
        qCWarning(lcDiag).noquote()
            << QStringLiteral("QelJsonFixer failed to decode message JSON: ") +
                   QString::fromUtf8(frame);
    }
}
