#include "qel_app_utils/ui/components/qel_window_overlay.h"

#include "qel_app_utils/ui/components/qel_focus_order.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

namespace {

// Set on the window's children that a layer disabled (and only those are enabled again).
const char* const kCovered = "qelCoveredByOverlay";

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
    if (screen && screen != _window) {
        // A layer outlives no screen that opened it. Closed a turn later: the screen may be
        // going away with its whole window, and then so does the layer.
        connect(screen, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { finish(std::nullopt); }, Qt::QueuedConnection);
        });
    }
    raise();
}

QelWindowOverlay::~QelWindowOverlay() {
    if (_result.complete(std::nullopt) && _window) {
        // Destroyed while open: the window is probably going away as well, so its children
        // are only looked at once it has (or has not) gone.
        QPointer<QWidget> window = _window;
        QMetaObject::invokeMethod(
            qApp,
            [window] {
                if (window)
                    _updateReach(window);
            },
            Qt::QueuedConnection);
    }
}

void QelWindowOverlay::open(QWidget* focusTarget) {
    show();
    raise();
    (focusTarget ? focusTarget : this)->setFocus(Qt::PopupFocusReason);
    if (_window)
        _updateReach(_window);
}

bool QelWindowOverlay::finish(QelPendingResult::Value value) {
    if (!_result.complete(std::move(value)))
        return false;
    hide();
    if (_window)
        _updateReach(_window);
    // Back to where the user was, once it can take the focus again.
    if (_previousFocus && _previousFocus->isVisible() && _previousFocus->isEnabled())
        _previousFocus->setFocus(Qt::OtherFocusReason);
    deleteLater();
    return true;
}

void QelWindowOverlay::_updateReach(QWidget* window) {
    QList<QWidget*> layers;
    for (QObject* child : window->children())
        if (child && child->isWidgetType())
            layers.append(static_cast<QWidget*>(child));
    // Children are kept in stacking order: the last is on top.
    qsizetype top = -1;
    for (qsizetype i = layers.size() - 1; i >= 0 && top < 0; --i) {
        auto* layer = dynamic_cast<QelWindowOverlay*>(layers[i]);
        if (layer && !layer->isFinished())
            top = i;
    }
    for (qsizetype i = 0; i < layers.size(); ++i) {
        QWidget* w = layers[i];
        const bool covered = i < top;
        const bool marked = w->property(kCovered).toBool();
        if (covered && !marked && !w->testAttribute(Qt::WA_ForceDisabled)) {
            w->setProperty(kCovered, true);
            w->setEnabled(false);
        } else if (!covered && marked) {
            w->setProperty(kCovered, QVariant());
            w->setEnabled(true);
        }
    }
}

bool QelWindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize)
        setGeometry(_window->rect());
    return QWidget::eventFilter(watched, event);
}

void QelWindowOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool QelWindowOverlay::focusNextPrevChild(bool next) {
    // Tab never leaves the layer: what lies below is out of reach while it is open.
    return QelFocusOrder::cycle(this, next);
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
