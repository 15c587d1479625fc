/*
 * Keeps live captures as a linked stack, newest in g_current, all served by one static handler.
 * Construction pushes and destruction pops, so captures must be destroyed in reverse order of
 * creation.
 */
#include "tests/support/qel_log_capture.h"

namespace {
QelLogCapture* g_current = nullptr;
}

QelLogCapture::QelLogCapture(QByteArray categoryPrefix)
    : _prefix(std::move(categoryPrefix)), _previous(qInstallMessageHandler(handle)),
      _outer(g_current) {
    g_current = this;
}

QelLogCapture::~QelLogCapture() {
    g_current = _outer;
    qInstallMessageHandler(_previous);
}

void QelLogCapture::handle(QtMsgType type, const QMessageLogContext& context,
                           const QString& text) {
    // Every live capture sees the line; the handler from before the first one gets it once.
    QtMessageHandler previous = nullptr;
    const QByteArray category(context.category ? context.category : "");
    for (QelLogCapture* capture = g_current; capture; capture = capture->_outer) {
        if (category.startsWith(capture->_prefix)) {
            capture->_lines.append(text);
            capture->_categoryLines.append(QString::fromLatin1(category) + u' ' + text);
        }
        // The oldest capture is visited last, so its handler remains. A nested capture's _previous
        // is normally handle itself, which would recurse.
        previous = capture->_previous;
    }
    if (previous)
        previous(type, context, text);
}
