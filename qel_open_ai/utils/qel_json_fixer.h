#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// Cuts one received text chunk (UTF-8, already checked) into JSON frames at the separator. The
// unfinished tail after the last separator is kept in remainder() and handed to the splitter of
// the next chunk. Working on the UTF-8 bytes spares a round trip through UTF-16 per frame; the
// separator is ASCII, so the cuts are the same as in the decoded text.
class QelJsonFixer {
public:
    using OnMessage = std::function<void(const QelJson&)>;

    static QByteArray defaultSeparator() { return QByteArrayLiteral("###pimb_fcabd###"); }

    QelJsonFixer(QByteArray separator, OnMessage onMessage,
                 std::optional<QByteArray> remainder = std::nullopt);

    const QByteArray& separator() const { return _separator; }
    const std::optional<QByteArray>& remainder() const { return _remainder; }
    std::optional<QByteArray> takeRemainder() { return std::exchange(_remainder, std::nullopt); }

    // Splits remainder + chunk; complete frames go to onMessage in order. Only the new text is
    // searched for separators (the remainder holds none), so a long frame arriving in many
    // small chunks costs linear time.
    void decode(QByteArrayView chunk);

private:
    static bool _looksComplete(QByteArrayView part);
    // Parses a frame and hands an object on; anything else is logged and skipped.
    void _sinkMessage(QByteArrayView frame);

    QByteArray _separator;
    OnMessage _onMessage;
    std::optional<QByteArray> _remainder;
};
