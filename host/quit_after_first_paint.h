#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

// For start-up measurements: ends the program once the watched window's first frame is
// painted. Shared by the program and the benchmark's baseline so both stop at the same point.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && static_cast<QWidget*>(watched)->isVisible())
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};
