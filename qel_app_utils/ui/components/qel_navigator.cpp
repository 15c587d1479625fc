/*
 * Lays pages over a whole window, one overlay layer for each push. push wraps the page in a layer
 * carrying the kPage name; pop and topmost later find the layer by that name. The value given to
 * pop goes into the layer's pending result, which resumes the coroutine awaiting push.
 */
#include "qel_app_utils/ui/components/qel_navigator.h"

#include "qel_app_utils/ui/components/qel_window_overlay.h"

#include <QVBoxLayout>

namespace {

const QString kPage = QStringLiteral("qelNavigatorPage");

// Takes the result by value, so the coroutine frame itself keeps the shared state alive while it
// waits.
QCoro::Task<QelNavigator::Result> awaitResult(QelPendingResult result) {
    co_return co_await result;
}

} // namespace

QCoro::Task<QelNavigator::Result> QelNavigator::push(QWidget* screen, QWidget* page) {
    auto* layer = new QelWindowOverlay(screen, kPage);
    // An opaque page: nothing of the screen below shows through.
    layer->setAutoFillBackground(true);
    layer->setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(layer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(page);
    layer->open(page);
    return awaitResult(layer->result());
}

bool QelNavigator::pop(QWidget* insidePage, Result value) {
    auto* layer = QelWindowOverlay::holding(insidePage, kPage);
    return layer && layer->finish(std::move(value));
}

QWidget* QelNavigator::topmost(QWidget* screen) {
    auto* layer = QelWindowOverlay::topmost(screen, kPage);
    if (!layer || !layer->layout() || layer->layout()->count() == 0)
        return nullptr;
    // push adds the page as the layout's one item, so item 0 is the page.
    return layer->layout()->itemAt(0)->widget();
}
