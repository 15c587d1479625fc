#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"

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
qsizetype incompleteTail(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        return sequenceLength(byte) > back ? back : 0;
    }
    return 0;
}

} // namespace

QelChatDecoder::QelChatDecoder(OnUpdate onUpdate, OnError onError)
    : _onUpdate(std::move(onUpdate)), _onError(std::move(onError)) {}

bool QelChatDecoder::feed(const QByteArray& bytes) {
    if (_stopped)
        return false;
    // A character split between chunks waits here for its last bytes.
    QByteArray data = _partialChar.isEmpty() ? bytes : _partialChar + bytes;
    const qsizetype tail = incompleteTail(data);
    _partialChar = data.right(tail);
    data.chop(tail);
    if (data.isEmpty())
        return true;

    if (!data.isValidUtf8()) {
        _fail(std::make_shared<QelTransportError>(
            QStringLiteral("The answer is not valid UTF-8 text")));
        return false;
    }
    QelJsonFixer fixer(QelJsonFixer::defaultSeparator(),
                       [this](const QelJson& json) { _onFrame(json); }, std::move(_remainder));
    fixer.decode(data);
    _remainder = fixer.takeRemainder();
    return !_stopped;
}

bool QelChatDecoder::finish() {
    if (_stopped)
        return false;
    if (!_partialChar.isEmpty()) {
        _fail(std::make_shared<QelTransportError>(
            QStringLiteral("The answer ended inside a UTF-8 character")));
        return false;
    }
    if (_remainder && !_remainder->isEmpty())
        qCInfo(lcDiag).noquote() << QStringLiteral(
            "QelChatDecoder dropped an unfinished frame of %1 bytes at the end of the answer")
                                        .arg(_remainder->size());
    _remainder.reset();
    return true;
}

void QelChatDecoder::_onFrame(const QelJson& json) {
    if (_stopped)
        return;
    std::optional<QelSdkChatUpdate> update;
    try {
        update = QelSdkChatUpdate::fromJson(json);
    } catch (const QelJsonTypeError& e) {
        // An update that does not fit the record is reported; the next one is read as usual.
        _onError(std::make_shared<QelJsonTypeError>(e));
        return;
    }
    _onUpdate(*update);
}

void QelChatDecoder::_fail(QelErrorPtr error) {
    _stopped = true;
    _onError(error);
}
