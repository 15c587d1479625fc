#pragma once

#include "qel_app_utils/ui/components/qel_pending_result.h"

#include <QPointer>
#include <QWidget>

// A layer laid over the whole top-level window of a screen (a dialog's scrim, a pushed page):
// it follows the window's size, keeps keyboard focus inside itself and delivers one result.
// Destroyed without a result (the window went away), it delivers none.
class QelWindowOverlay : public QWidget {
public:
    QelWindowOverlay(QWidget* screen, const QString& objectName);
    ~QelWindowOverlay() override;

    // Delivers the value, removes the layer and gives focus back; false when already closed.
    bool finish(QelPendingResult::Value value);
    bool isFinished() const { return _result.isDone(); }
    const QelPendingResult& result() const { return _result; }

    // The layer with this object name that holds w (w itself included), or nullptr.
    static QelWindowOverlay* holding(const QWidget* w, const QString& objectName);
    // The topmost open layer with this name over the window of screen; any window when null.
    static QelWindowOverlay* topmost(const QWidget* screen, const QString& objectName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QPointer<QWidget> _window;
    QPointer<QWidget> _previousFocus;
    QelPendingResult _result;
};
