#include "qel_open_ai/qel_gpt_api/qel_chat_stream.h"

#include "qel_app_utils/network/qel_http_transport.h"

#include <QMetaObject>

QelChatStream::QelChatStream(QNetworkReply* reply, QelHttpLog log, QObject* parent)
    : QObject(parent), _reply(reply), _log(std::move(log)),
      _decoder(
          [this](const QelSdkChatUpdate& u) {
              if (_state == State::running)
                  emit update(u, QPrivateSignal());
          },
          [this](const QelErrorPtr& e) {
              // A stopped decoder means the body cannot be read further: the stream ends.
              if (_decoder.isStopped())
                  _end(e);
              else if (_state == State::running)
                  emit warning(e, QPrivateSignal());
          }) {
    _reply->setParent(this);
    QMetaObject::invokeMethod(this, &QelChatStream::_begin, Qt::QueuedConnection);
}

QelChatStream::~QelChatStream() {
    if (_reply) {
        _reply->disconnect(this);
        if (!_reply->isFinished())
            _reply->abort();
    }
    // Going away unfinished counts as cancelled: whoever waits for the end is told.
    if (_state == State::running) {
        _cancelled = true;
        _emitFinished();
    }
}

void QelChatStream::cancel() {
    if (_state != State::running)
        return;
    _cancelled = true;
    _close();
    _emitFinished();
}

void QelChatStream::_close() {
    _decoder.stop();
    if (_reply) {
        _reply->disconnect(this);
        if (!_reply->isFinished())
            _reply->abort();
    }
}

void QelChatStream::_begin() {
    if (_started || _state != State::running || !_reply)
        return;
    _started = true;
    connect(_reply, &QNetworkReply::readyRead, this, &QelChatStream::_read);
    connect(_reply, &QNetworkReply::finished, this, &QelChatStream::_onReplyFinished);
    if (_reply->isFinished())
        _onReplyFinished();
    else
        _read();
}

void QelChatStream::_read() {
    if (_state != State::running || !_reply)
        return;
    const QByteArray bytes = _reply->readAll();
    if (bytes.isEmpty())
        return;
    // A body that cannot be read further has been ended by the decoder's error.
    _decoder.feed(bytes);
}

void QelChatStream::_onReplyFinished() {
    if (_state != State::running || !_reply)
        return;
    QPointer<QelChatStream> alive(this);
    _read();
    if (!alive || _state != State::running)
        return;
    if (QelErrorPtr failure = QelHttpTransport::failureOf(_reply)) {
        _log.failure(_reply->url(), *failure, QelHttpTransport::detailOf(_reply));
        _end(failure);
        return;
    }
    if (_decoder.finish()) // otherwise the decoder's error has ended the stream
        _end(nullptr);
}

void QelChatStream::_end(const QelErrorPtr& failure) {
    if (_state != State::running)
        return;
    // A listener that cancels while done or error is delivered changes nothing: the end is set.
    _state = State::ending;
    _done = true;
    _close();
    QPointer<QelChatStream> alive(this);
    // A broken body is not a finished answer: its error comes instead of done.
    if (failure)
        emit error(failure, QPrivateSignal());
    else
        emit done(QPrivateSignal());
    if (alive)
        _emitFinished();
}

void QelChatStream::_emitFinished() {
    _state = State::finished;
    emit finished(QPrivateSignal());
}
