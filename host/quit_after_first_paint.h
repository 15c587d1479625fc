#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

// For start-up measurements: ends the program once the first frame of a window is painted
// (the first paint of any widget in it; the window itself may be covered by opaque children).
// Shared by the program and the benchmark's baseline so both stop at the same point.
class QuitAfterFirstPaint : public QObject {
public:
    explicit QuitAfterFirstPaint(QWidget* window) : QObject(qApp), _window(window) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && _window &&
            _window->isVisible() && static_cast<QWidget*>(watched)->window() == _window) {
            qApp->removeEventFilter(this);
            // Queued: the rest of this frame is painted first.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> _window;
};
