/*
 * Lays out one rate plan as a grid of text cells with a header, a ruled line and one row per
 * model. The constructor keeps the plan, builds grid rows 0 and 1 and then has _buildRows add the
 * models from row 2 down. Header and body cells both pass through wrapped(), which puts a label in
 * a padded cell. The table is built once, so another plan needs another widget.
 */
#include "qel_gpt_desktop/widgets/balance/rate_table_widget.h"

#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/number_text.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

namespace {

constexpr int kColumns = 5;

// The cell has no parent until the grid takes it. Qt::AlignVCenter sets no horizontal flag, so the
// label still spans the full cell width.
QWidget* wrapped(QelTextLabel* label, int margin) {
    auto* cell = new QWidget;
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    return cell;
}

} // namespace

RateTableWidget::RateTableWidget(ApiRatePlan rate, QWidget* parent)
    : QWidget(parent), _rate(std::move(rate)) {
    setObjectName(QStringLiteral("rateTable"));
    // Reads _rate, as the rate parameter has already been moved from.
    setProperty("rateUid", _rate.uid());
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    for (int c = 0; c < kColumns; ++c) {
        // Equal stretch with a zero minimum shares the width by column, not by text length.
        grid->setColumnStretch(c, 1);
        grid->setColumnMinimumWidth(c, 0);
    }
    const QString keys[kColumns] = {
        QStringLiteral("model"), QStringLiteral("gpt.inPrice"), QStringLiteral("gpt.outPrice"),
        QStringLiteral("gpt.maxTokens"), QStringLiteral("gpt.comment")};
    for (int c = 0; c < kColumns; ++c)
        grid->addWidget(_wrapHeader(qelTr(keys[c])), 0, c);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("rateHeaderLine"));
    line->setFixedHeight(2);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(QelTheme::css(QelTheme::colors().onSurface)));
    grid->addWidget(line, 1, 0, 1, kColumns);
    _buildRows(grid);
}

void RateTableWidget::_buildRows(QGridLayout* grid) {
    // Rows 0 and 1 hold the header and its line, so the first model lands in row 2.
    int row = 2;
    for (const ApiGptModel& model : _rate.models()) {
        const QString texts[kColumns] = {
            model.name(), QelNumberText::of(model.inPrice()), QelNumberText::of(model.outPrice()),
            QelNumberText::of(model.maxTokens()), model.comment().value_or(QString())};
        for (int c = 0; c < kColumns; ++c) {
            QWidget* cell = _wrapRowCell(texts[c]);
            // The cell holds a single label, so this lookup finds the one just made.
            auto* label = cell->findChild<QelTextLabel*>();
            label->setProperty("row", model.gptUid());
            label->setProperty("column", c);
            grid->addWidget(cell, row, c);
        }
        ++row;
    }
}

QWidget* RateTableWidget::_wrapHeader(const QString& text) {
    QelTextLabel* label = QelText::text(text, 3, QelTextStyle::bodySmall);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setObjectName(QStringLiteral("rateHeaderCell"));
    return wrapped(label, 10);
}

QWidget* RateTableWidget::_wrapRowCell(const QString& text) {
    QelTextLabel* label = QelText::text(text, 5);
    label->setObjectName(QStringLiteral("rateCell"));
    return wrapped(label, 5);
}
