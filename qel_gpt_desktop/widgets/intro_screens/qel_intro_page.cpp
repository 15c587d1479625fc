/*
 * Assembles a scrolling page from two elided texts and an optional content widget. The constructor
 * builds everything once: it sets the page's colours, fills a column from top to bottom, puts the
 * column into a scroll area and lets that area fill the page. The two text builders run during
 * construction and read members the initialiser list has already set.
 */
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_elided_label.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kTitleMaxLines = 4;
constexpr int kDescriptionMaxLines = 20;
} // namespace

QelIntroPage::QelIntroPage(const QString& title, const QString& description, QWidget* content,
                           std::optional<Qt::Alignment> textAlignment, QWidget* parent)
    : QWidget(parent),
      _title(title),
      _description(description),
      _content(content),
      _textAlignment(textAlignment) {
    setObjectName(QStringLiteral("introPage"));
    QelTheme::fillBackground(this);
    QPalette pal = palette();
    // Child widgets without a colour of their own inherit this one through the palette.
    pal.setColor(QPalette::WindowText, QelTheme::colors().onBackground);
    setPalette(pal);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("introPageColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(0);
    // The texts are as wide as their longest line (at most the column) and centred; their
    // lines keep the page's alignment inside that block.
    layout->addSpacing(50);
    layout->addWidget(_titleWidget(), 0, Qt::AlignHCenter);
    layout->addSpacing(50);
    layout->addWidget(_descriptionWidget(), 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    // Content may be null; the page then holds just its texts.
    if (_content)
        layout->addWidget(_content);
    // Takes up the spare height, so a short page keeps its parts at the top instead of spreading
    // them.
    layout->addStretch(1);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("introPageScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, so texts wrap to it; otherwise it would keep its
    // own size and, with the horizontal bar off, a wide column would be cut.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's stop for Tab: up and down scroll it, left and right turn the pages.
    _scroll->setAccessibleName(_title);
    _scroll->setAccessibleDescription(qelTr(QStringLiteral("a11y.guideKeys")));
    _scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    _scroll->setWidget(column);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);
}

QelElidedLabel* QelIntroPage::_titleWidget() {
    auto* label = new QelElidedLabel(_title, kTitleMaxLines);
    label->setObjectName(QStringLiteral("introTitle"));
    // Starts from the page's font, so the family stays and only size and weight change.
    QFont f = font();
    f.setPixelSize(30);
    f.setWeight(QFont::Bold);
    label->setFont(f);
    label->setAlignment(_textAlignment.value_or(Qt::AlignLeading));
    return label;
}

QelElidedLabel* QelIntroPage::_descriptionWidget() {
    auto* label = new QelElidedLabel(_description, kDescriptionMaxLines);
    label->setObjectName(QStringLiteral("introDescription"));
    QFont f = font();
    f.setPixelSize(16);
    label->setFont(f);
    label->setAlignment(_textAlignment.value_or(Qt::AlignLeading));
    return label;
}
