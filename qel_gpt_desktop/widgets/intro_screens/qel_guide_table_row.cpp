/*
 * Builds a row from two wrapping labels laid side by side, whose widths follow the layout's
 * stretch factors. The row only stores its colour.
 */
#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table_row.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
QLabel* cell(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Text that looks like markup is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(10, 20, 10, 20);
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // The columns share the width by their stretch alone, whatever the texts' lengths.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // setSizePolicy replaces the whole policy, including the flag word wrapping had set; without
    // it the row would not grow taller for wrapped text.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setAutoFillBackground(false);
    return label;
}
} // namespace

QelGuideTableRow::QelGuideTableRow(const QString& label, const QString& text,
                                   const QColor& color, QWidget* parent)
    : QWidget(parent),
      _labelCell(cell(label, QStringLiteral("rowLabel"))),
      _textCell(cell(text, QStringLiteral("rowText"))),
      _color(color) {
    setObjectName(QStringLiteral("guideTableRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_labelCell, _ratio.first);
    layout->addWidget(_textCell, _ratio.second);
}

QString QelGuideTableRow::label() const { return _labelCell->text(); }

QString QelGuideTableRow::text() const { return _textCell->text(); }

void QelGuideTableRow::setColumnRatio(int label, int text) {
    _ratio = {label, text};
    // The constructor installs the QHBoxLayout this cast relies on and adds the label first, the
    // text second. Shares of 1 and 3 give the text three quarters of the width.
    auto* box = static_cast<QHBoxLayout*>(layout());
    box->setStretch(0, label);
    box->setStretch(1, text);
}
