#pragma once

#include <QPointer>
#include <QWidget>

// The keyboard focus of a widget that paints its content to its edges (a rendered answer): a
// frame in the theme's primary colour drawn around it, just outside, while it has the focus.
// It lies over the widget's parent, lets the pointer through and is no object for readers.
//
//   new QelFocusRing(view);
class QelFocusRing : public QWidget {
    Q_OBJECT
public:
    explicit QelFocusRing(QWidget* target);

    static constexpr int outset = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _follow();

    QPointer<QWidget> _target;
};
