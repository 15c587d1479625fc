#pragma once

#include "qel_app_utils/ui/components/qel_pending_result.h"

#include <QPointer>
#include <QWidget>

// A layer laid over the whole top-level window of a screen (a dialog's scrim, a pushed page):
// it follows the window's size and delivers one result. While the topmost layer is open,
// everything beneath it is disabled, so neither the keyboard (focus, Tab, shortcuts) nor
// assistive technology can reach it; Tab cycles inside the layer and Escape closes it with
// no result. It closes with no result too when the screen that opened it goes away, and
// delivers none when destroyed without one (the window went away).
class QelWindowOverlay : public QWidget {
public:
    QelWindowOverlay(QWidget* screen, const QString& objectName);
    ~QelWindowOverlay() override;

    // Shows the layer on top, gives the focus to focusTarget (the layer itself when null)
    // and puts what lies beneath out of reach.
    void open(QWidget* focusTarget = nullptr);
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
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Disables the window's children beneath its topmost open layer and re-enables those
    // that no open layer covers any more.
    static void _updateReach(QWidget* window);

    QPointer<QWidget> _window;
    QPointer<QWidget> _previousFocus;
    QelPendingResult _result;
};
