#include "qel_open_ai/utils/qel_json_fixer.h"

#include "qel_app_utils/utils/qel_log.h"

#include <algorithm>

namespace {

QelJson parseLenient(QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    return QelJson::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
}

} // namespace

QelJsonFixer::QelJsonFixer(QString separator, OnMessage onMessage,
                           std::optional<QString> remainder)
    : _separator(std::move(separator)), _onMessage(std::move(onMessage)),
      _remainder(std::move(remainder)) {}

bool QelJsonFixer::_looksComplete(QStringView part) {
    return !part.isEmpty() && part.front() == QLatin1Char('{') && part.back() == QLatin1Char('}');
}

void QelJsonFixer::decode(const QString& chunk) {
    QString text;
    qsizetype searchFrom = 0;
    if (_remainder) {
        // Appending in place keeps a long carried frame from being copied per chunk.
        text = std::move(*_remainder);
        searchFrom = std::max<qsizetype>(0, text.size() - _separator.size() + 1);
        text.append(chunk);
    } else {
        text = chunk;
    }
    _remainder.reset();
    if (_separator.isEmpty()) {
        _remainder = std::move(text);
        return;
    }

    qsizetype start = 0;
    for (qsizetype at = text.indexOf(_separator, searchFrom); at >= 0;
         at = text.indexOf(_separator, start)) {
        const QStringView part = QStringView(text).mid(start, at - start);
        if (_looksComplete(part))
            _sinkMessage(part);
        start = at + _separator.size();
    }

    // The last part is a frame only when it is one: a chunk may end just after an inner "}"
    // of a frame that goes on in the next chunk, and that frame must not be lost.
    const QStringView last = QStringView(text).mid(start);
    if (_looksComplete(last)) {
        QelJson json = parseLenient(last);
        if (json.is_object()) {
            _onMessage(json);
            return;
        }
    }
    _remainder = start == 0 ? std::move(text) : last.toString();
}

void QelJsonFixer::_sinkMessage(QStringView frame) {
    QelJson json = parseLenient(frame);
    if (!json.is_object()) {
        qCWarning(lcDiag).noquote()
            << QStringLiteral("QelJsonFixer failed to decode message JSON: ") + frame.toString();
        return;
    }
    _onMessage(json);
}
