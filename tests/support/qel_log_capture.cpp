#include "tests/support/qel_log_capture.h"

namespace {
QelLogCapture* g_current = nullptr;
}

QelLogCapture::QelLogCapture(QByteArray category)
    : _category(std::move(category)), _previous(qInstallMessageHandler(handle)),
      _outer(g_current) {
    g_current = this;
}

QelLogCapture::~QelLogCapture() {
    g_current = _outer;
    qInstallMessageHandler(_previous);
}

void QelLogCapture::handle(QtMsgType type, const QMessageLogContext& context,
                           const QString& text) {
    QelLogCapture* capture = g_current;
    if (!capture)
        return;
    if (context.category && capture->_category == context.category)
        capture->_lines.append(text);
    if (capture->_previous)
        capture->_previous(type, context, text);
}
