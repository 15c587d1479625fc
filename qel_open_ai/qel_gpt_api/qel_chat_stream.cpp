#include "qel_open_ai/qel_gpt_api/qel_chat_stream.h"

#include "qel_app_utils/network/qel_http_transport.h"

#include <QMetaObject>

QelChatStream::QelChatStream(QNetworkReply* reply, QelHttpLog log, QObject* parent)
    : QObject(parent), _reply(reply), _log(std::move(log)),
      _decoder([this](const QelSdkChatUpdate& u) { emit update(u); },
               [this](const QelErrorPtr& e) {
                   // A stopped decoder means the body cannot be read further: the stream ends.
                   if (_decoder.isStopped())
                       _end(e);
                   else
                       emit warning(e);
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
}

void QelChatStream::cancel() {
    if (_cancelled)
        return;
    _cancelled = true;
    _close();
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
    if (_started || _cancelled || !_reply)
        return;
    _started = true;
    connect(_reply, &QNetworkReply::readyRead, this, &QelChatStream::_read);
    connect(_reply, &QNetworkReply::finished, this, &QelChatStream::_finish);
    if (_reply->isFinished())
        _finish();
    else
        _read();
}

void QelChatStream::_read() {
    if (_cancelled || _done || !_reply)
        return;
    const QByteArray bytes = _reply->readAll();
    if (bytes.isEmpty())
        return;
    // A body that cannot be read further has been ended by the decoder's error.
    _decoder.feed(bytes);
}

void QelChatStream::_finish() {
    if (_cancelled || _done || !_reply)
        return;
    QPointer<QelChatStream> alive(this);
    _read();
    if (!alive || _cancelled || _done)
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
    if (_done || _cancelled)
        return;
    _done = true;
    _close();
    // A broken body is not a finished answer: its error is the last event, with no done.
    if (failure)
        emit error(failure);
    else
        emit done();
}
