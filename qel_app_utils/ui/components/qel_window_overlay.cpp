#include "qel_app_utils/ui/components/qel_window_overlay.h"

#include <QApplication>
#include <QEvent>

namespace {

// Without a screen, the window the user works in.
QWidget* windowOf(QWidget* screen) {
    return screen ? screen->window() : QApplication::activeWindow();
}

} // namespace

QelWindowOverlay::QelWindowOverlay(QWidget* screen, const QString& objectName)
    : QWidget(windowOf(screen)), _window(windowOf(screen)),
      _previousFocus(QApplication::focusWidget()) {
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    if (_window) {
        setGeometry(_window->rect());
        _window->installEventFilter(this);
    }
    raise();
}

QelWindowOverlay::~QelWindowOverlay() { _result.complete(std::nullopt); }

bool QelWindowOverlay::finish(QelPendingResult::Value value) {
    if (!_result.complete(std::move(value)))
        return false;
    hide();
    if (_previousFocus && _previousFocus->isVisible())
        _previousFocus->setFocus(Qt::OtherFocusReason);
    deleteLater();
    return true;
}

bool QelWindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize)
        setGeometry(_window->rect());
    return QWidget::eventFilter(watched, event);
}

bool QelWindowOverlay::focusNextPrevChild(bool next) {
    // Tab cycles inside the layer: what lies below is out of reach while it is open.
    QList<QWidget*> chain;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    }
    if (chain.isEmpty())
        return true;
    QWidget* current = QApplication::focusWidget();
    qsizetype i = chain.indexOf(current);
    i = i < 0 ? (next ? 0 : chain.size() - 1)
              : (i + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QelWindowOverlay* QelWindowOverlay::holding(const QWidget* w, const QString& objectName) {
    for (auto* p = const_cast<QWidget*>(w); p; p = p->parentWidget()) {
        if (p->objectName() == objectName)
            if (auto* overlay = dynamic_cast<QelWindowOverlay*>(p))
                return overlay;
    }
    return nullptr;
}

QelWindowOverlay* QelWindowOverlay::topmost(const QWidget* screen, const QString& objectName) {
    QList<QWidget*> windows;
    if (screen)
        windows.append(screen->window());
    else
        windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        const QObjectList& kids = window->children();
        for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
            auto* overlay = dynamic_cast<QelWindowOverlay*>(*it);
            if (overlay && overlay->objectName() == objectName && !overlay->isFinished())
                return overlay;
        }
    }
    return nullptr;
}
