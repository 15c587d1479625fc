#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A circular Material progress indicator: an arc turning while the widget is visible.
class QelProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit QelProgressIndicator(int diameter = 36, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer _timer;
    QColor _color;
    int _angle = 0;
};
