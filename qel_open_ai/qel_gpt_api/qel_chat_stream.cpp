#include "qel_open_ai/qel_gpt_api/qel_chat_stream.h"

#include "qel_open_ai/client/qel_gpt_http_client.h"

#include <QMetaObject>

QelChatStream::QelChatStream(QNetworkReply* reply, QelGptHttpLogger log, QObject* parent)
    : QObject(parent), _reply(reply), _log(log),
      _decoder([this](const QelSdkChatUpdate& u) { emit update(u); },
               [this](const QelErrorPtr& e) { emit error(e); }) {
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
    if (_cancelled || _done)
        return;
    _cancelled = true;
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
    QPointer<QelChatStream> alive(this);
    const bool readable = _decoder.feed(bytes);
    if (!alive || _cancelled || _done)
        return;
    if (!readable)
        _end(nullptr); // the decoding error has been delivered; nothing more can be read
}

void QelChatStream::_finish() {
    if (_cancelled || _done || !_reply)
        return;
    QPointer<QelChatStream> alive(this);
    _read();
    if (!alive || _cancelled || _done)
        return;
    if (QelErrorPtr failure = QelGptHttpClient::failureOf(_reply)) {
        _log.failure(_reply->url(), failure->description());
        _end(failure);
        return;
    }
    if (!_decoder.finish()) {
        if (alive && !_cancelled && !_done)
            _end(nullptr);
        return;
    }
    _end(nullptr);
}

void QelChatStream::_end(const QelErrorPtr& failure) {
    _done = true;
    _decoder.stop();
    if (_reply) {
        _reply->disconnect(this);
        if (!_reply->isFinished())
            _reply->abort();
    }
    QPointer<QelChatStream> alive(this);
    if (failure)
        emit error(failure);
    if (alive && !_cancelled)
        emit done();
}
