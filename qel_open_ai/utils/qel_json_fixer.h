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
    // Receives the raw text of a frame; false when it is not a JSON object (then nothing may
    // have been delivered). Lets a reader parse straight into its records without a DOM.
    using OnFrame = std::function<bool(QByteArrayView)>;

    static QByteArray defaultSeparator() { return QByteArrayLiteral("###pimb_fcabd###"); }

    QelJsonFixer(QByteArray separator, OnMessage onMessage,
                 std::optional<QByteArray> remainder = std::nullopt);
    static QelJsonFixer forFrames(QByteArray separator, OnFrame onFrame,
                                  std::optional<QByteArray> remainder = std::nullopt);

    const QByteArray& separator() const { return _separator; }
    const std::optional<QByteArray>& remainder() const { return _remainder; }
    std::optional<QByteArray> takeRemainder() { return std::exchange(_remainder, std::nullopt); }

    // Splits remainder + chunk; complete frames go to onMessage in order. Only the new text is
    // searched for separators (the remainder holds none), so a long frame arriving in many
    // small chunks costs linear time.
    void decode(QByteArrayView chunk);

private:
    QelJsonFixer(QByteArray separator, std::optional<QByteArray> remainder);

    static bool _looksComplete(QByteArrayView part);
    // Hands a frame on; one that is not a JSON object is logged and skipped.
    void _sinkMessage(QByteArrayView frame);

    QByteArray _separator;
    OnFrame _onFrame;
    std::optional<QByteArray> _remainder;
};
