#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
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

    // The longest frame read; a longer one ends the answer (a server trickling bytes without a
    // separator would otherwise grow the carried text without bound).
    static constexpr qsizetype maxFrameBytes = 16 * 1024 * 1024;

    // Follows the structure of the carried tail across chunks, so that a chunk ending in "}"
    // is parsed only when that "}" closes the outer object: each byte is looked at once.
    class Scan {
    public:
        void feed(QByteArrayView bytes);
        // The tail starts with "{" and its outer object closed exactly at its last byte.
        bool closedAtEnd() const { return _state == State::closed; }

    private:
        enum class State : std::uint8_t { start, open, closed, over };
        State _state = State::start;
        bool _inString = false;
        bool _escaped = false;
        qsizetype _depth = 0;
    };

    // The unfinished tail and how far it has been scanned.
    struct Tail {
        QByteArray text;
        Scan scan;
    };

    static QByteArray defaultSeparator() { return QByteArrayLiteral("###pimb_fcabd###"); }

    QelJsonFixer(QByteArray separator, OnMessage onMessage,
                 std::optional<Tail> remainder = std::nullopt);
    static QelJsonFixer forFrames(QByteArray separator, OnFrame onFrame,
                                  std::optional<Tail> remainder = std::nullopt);

    const QByteArray& separator() const { return _separator; }
    const std::optional<Tail>& remainder() const { return _remainder; }
    std::optional<Tail> takeRemainder() { return std::exchange(_remainder, std::nullopt); }

    // Splits remainder + chunk; complete frames go to onMessage in order. Only the new text is
    // searched for separators (the remainder holds none) and scanned, so a long frame arriving
    // in many small chunks costs linear time. False when a frame is longer than the limit: the
    // frames before it have been delivered, nothing after it is read and nothing is carried.
    bool decode(QByteArrayView chunk);

private:
    QelJsonFixer(QByteArray separator, std::optional<Tail> remainder);

    static bool _looksComplete(QByteArrayView part);
    // Hands a frame on; one that is not a JSON object is logged and skipped.
    void _sinkMessage(QByteArrayView frame);

    QByteArray _separator;
    OnFrame _onFrame;
    std::optional<Tail> _remainder;
};
