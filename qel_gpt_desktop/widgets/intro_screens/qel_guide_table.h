#pragma once

#include <QWidget>

class QelGuideTableRow;

// Rows of a guide example table one under another, in a box with rounded corners that clips
// the rows' colours to its shape.
class QelGuideTable : public QWidget {
    Q_OBJECT

public:
    QelGuideTable(int labelShare, int textShare, QWidget* parent = nullptr);

    // Takes ownership of the row and gives it the table's column shares.
    void addRow(QelGuideTableRow* row);
    QList<QelGuideTableRow*> rows() const { return _rows; }
    QPair<int, int> columnRatio() const { return {_labelShare, _textShare}; }

    static constexpr qreal kCornerRadius = 5.0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _labelShare;
    int _textShare;
    QList<QelGuideTableRow*> _rows;
};
