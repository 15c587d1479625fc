#pragma once

#include "qel_app_utils/network/qel_http_log.h"
#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

// The streamed answer to one chat request, for one listener. Events: update for each update
// read from the body; warning for an update that does not fit the record (the stream goes on);
// then one end: done when the body has ended well, or error when it failed (time-out, dropped
// connection, malformed UTF-8, a frame over the size limit), since such an answer is not
// complete. Nothing follows the end, and after cancel() nothing more is delivered.
// Delivery starts on the next turn of the event loop, so a listener connected right after the
// request completed misses nothing. Release it with deleteLater(), never from its own signal
// with delete.
class QelChatStream : public QObject {
    Q_OBJECT
public:
    // Takes the reply, whose status and headers have arrived.
    QelChatStream(QNetworkReply* reply, QelHttpLog log, QObject* parent = nullptr);
    ~QelChatStream() override;

    // Stops delivery and closes the connection.
    void cancel();
    bool isCancelled() const { return _cancelled; }
    // The body has ended, well or not.
    bool isDone() const { return _done; }

signals:
    void update(const QelSdkChatUpdate& update);
    void warning(const QelErrorPtr& error);
    void error(const QelErrorPtr& error);
    void done();

private:
    void _begin();
    void _read();
    void _finish();
    // Ends the stream: done, or the failure's error when there is one.
    void _end(const QelErrorPtr& failure);
    // Stops reading and closes the connection.
    void _close();

    QPointer<QNetworkReply> _reply;
    QelHttpLog _log;
    QelChatDecoder _decoder;
    bool _started = false;
    bool _cancelled = false;
    bool _done = false;
};
