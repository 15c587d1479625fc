#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// One row of a guide example table: a label cell and a text cell on the row's colour (the
// table paints the colour so it can round the table's corners).
class QelGuideTableRow : public QWidget {
    Q_OBJECT

public:
    QelGuideTableRow(const QString& label, const QString& text, const QColor& color,
                     QWidget* parent = nullptr);

    QString label() const;
    QString text() const;
    QColor color() const { return _color; }
    // The share of the width of each column (label : text).
    void setColumnRatio(int label, int text);
    QPair<int, int> columnRatio() const { return _ratio; }

private:
    QLabel* _labelCell;
    QLabel* _textCell;
    QColor _color;
    QPair<int, int> _ratio{1, 1};
};
