#pragma once

#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_error_ptr.h"
#include "qel_open_ai/sdk/qel_sdk_chat_update.h"
#include "qel_open_ai/utils/qel_json_fixer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The decoding pipeline of one answer body: bytes -> UTF-8 text (a character may be split
// between chunks; malformed input is an error) -> frames at the separator -> updates.
// Each body starts with no carried tail: a tail left by an earlier answer never leaks into
// the next one.
class QelChatDecoder {
public:
    using OnUpdate = std::function<void(const QelSdkChatUpdate&)>;
    using OnError = std::function<void(const QelErrorPtr&)>;

    QelChatDecoder(OnUpdate onUpdate, OnError onError);

    // Feeds one body chunk. False after malformed UTF-8 or a frame longer than
    // QelJsonFixer::maxFrameBytes (reported through onError): the body cannot be read further.
    bool feed(const QByteArray& bytes);
    // The end of the body. False when it ended inside a character (reported through onError).
    // An unfinished frame left at the end is dropped with a diagnostic line.
    bool finish();
    // Stops delivery at once, also between the frames of the chunk being decoded.
    void stop() { _stopped = true; }
    bool isStopped() const { return _stopped; }

private:
    // False when the frame is not a JSON object (the splitter logs it).
    bool _onFrame(QByteArrayView frame);
    void _fail(QelErrorPtr error);

    OnUpdate _onUpdate;
    OnError _onError;
    QByteArray _partialChar;
    std::optional<QelJsonFixer::Tail> _remainder;
    bool _stopped = false;
};
