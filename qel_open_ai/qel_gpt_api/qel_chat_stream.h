#pragma once

#include "qel_app_utils/network/qel_http_log.h"
#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

// The streamed answer to one chat request, for one listener; it ends exactly once, as a job
// does. Events: update for each update read from the body; warning for an update that does not
// fit the record (the stream goes on); then at most one of done (the body has ended well) and
// error (time-out, dropped connection, malformed UTF-8, a frame over the size limit: such an
// answer is not complete); then finished, once for every stream: also after cancel(), which
// delivers neither done nor error, and on destruction. Nothing follows finished.
// Delivery starts on the next turn of the event loop, so a listener connected right after the
// request completed misses nothing. Release it with deleteLater(), never from its own signal
// with delete.
class QelChatStream : public QObject {
    Q_OBJECT
public:
    // Takes the reply, whose status and headers have arrived.
    QelChatStream(QNetworkReply* reply, QelHttpLog log, QObject* parent = nullptr);
    ~QelChatStream() override;

    // Stops delivery and closes the connection; finished follows at once. Nothing happens once
    // the stream has ended.
    void cancel();
    bool isCancelled() const { return _cancelled; }
    // The body has ended, well or not (done or error was emitted).
    bool isDone() const { return _done; }
    bool isFinished() const { return _state == State::finished; }

signals:
    void update(const QelSdkChatUpdate& update, QPrivateSignal);
    void warning(const QelErrorPtr& error, QPrivateSignal);
    void error(const QelErrorPtr& error, QPrivateSignal);
    void done(QPrivateSignal);
    void finished(QPrivateSignal);

private:
    enum class State { running, ending, finished };

    void _begin();
    void _read();
    void _onReplyFinished();
    // Ends the stream: done, or the failure's error when there is one; then finished.
    void _end(const QelErrorPtr& failure);
    void _emitFinished();
    // Stops reading and closes the connection.
    void _close();

    QPointer<QNetworkReply> _reply;
    QelHttpLog _log;
    QelChatDecoder _decoder;
    State _state = State::running;
    bool _started = false;
    bool _cancelled = false;
    bool _done = false;
};
