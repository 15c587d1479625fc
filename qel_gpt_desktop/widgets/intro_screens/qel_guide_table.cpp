/*
 * Stacks the rows without gaps and paints their colours behind them. addRow hands each row the
 * table's column shares, so that the columns line up down the table, and keeps it in the list
 * paintEvent walks to fill each row's area.
 */
#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table.h"

#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table_row.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

QelGuideTable::QelGuideTable(int labelShare, int textShare, QWidget* parent)
    : QWidget(parent), _labelShare(labelShare), _textShare(textShare) {
    setObjectName(QStringLiteral("guideTable"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void QelGuideTable::addRow(QelGuideTableRow* row) {
    row->setColumnRatio(_labelShare, _textShare);
    // The layout makes the row a child of the table, so its geometry is in the table's own
    // coordinates when paintEvent reads it.
    layout()->addWidget(row);
    _rows << row;
}

void QelGuideTable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // Each row's colour is cut to the rounded outline (an antialiased edge, unlike a mask).
    for (QelGuideTableRow* row : _rows) {
        QPainterPath band;
        band.addRect(QRectF(row->geometry()));
        painter.fillPath(shape.intersected(band), row->color());
    }
}
