/*
 * Shows guide pages in a pager above a bar with back, dots and next. The constructor fetches the
 * pages first, since both the pager and the number of dots come from that list, then builds the
 * controls and calls _rebuild to set their first state. Buttons and arrow keys share _prev and
 * _next, which ask the pager to animate and leave _currentPage alone. The pager's pageChanged
 * signal comes back to _onPageChanged, which stores the index and refreshes the bar.
 */
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_chat_guide.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Has the width of an absent control; _rebuild shows either the button or its space, never both.
QWidget* fixedSpace(const QString& name) {
    auto* space = new QWidget;
    space->setObjectName(name);
    space->setFixedWidth(50);
    return space;
}
} // namespace

ChatIntroScreen::ChatIntroScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatIntroScreen"));
    QelTheme::fillBackground(this);

    _pages = QelChatGuide().chatPages();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_content());
    // Must follow _content(), which creates the buttons, spaces and dots that _rebuild touches.
    _rebuild();

    // The arrow keys turn the pages wherever the focus is on this screen.
    auto* previous = new QShortcut(QKeySequence(Qt::Key_Left), this);
    // The default context would fire from anywhere in the window; this one needs the focus on this
    // screen or a child of it.
    previous->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previous, &QShortcut::activated, this, &ChatIntroScreen::_prev);
    auto* next = new QShortcut(QKeySequence(Qt::Key_Right), this);
    next->setContext(Qt::WidgetWithChildrenShortcut);
    connect(next, &QShortcut::activated, this, &ChatIntroScreen::_next);
}

QWidget* ChatIntroScreen::_content() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The page area: the pages, no wider than 800, centred.
    _pageView = new QelIntroPageView;
    _pageView->setMaximumViewportWidth(800);
    _pageView->setAccessibleName(qelTr(QStringLiteral("a11y.guidePages")));
    _pageView->setAccessibleDescription(qelTr(QStringLiteral("a11y.guideKeys")));
    // The pager takes QWidget pointers, so the list is converted item by item; the copies share
    // ownership with _pages.
    QList<std::shared_ptr<QWidget>> views;
    for (const auto& page : _pages)
        views << page;
    _pageView->setPages(views);
    connect(_pageView, &QelIntroPageView::pageChanged, this, &ChatIntroScreen::_onPageChanged);
    column->addWidget(_pageView, 1);

    // The bottom bar; the 50-wide spaces stand in for absent controls. Each side sits in a
    // slot of equal share, so the dots stay centred whatever the controls' widths.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("introBottomBar"));
    bar->setFixedHeight(50);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);
    _backButton = new QPushButton(qelTr(QStringLiteral("back")));
    _backButton->setObjectName(QStringLiteral("introBack"));
    _backButton->setAccessibleName(_backButton->text());
    connect(_backButton, &QPushButton::clicked, this, &ChatIntroScreen::_prev);
    _backSpace = fixedSpace(QStringLiteral("introBackSpace"));
    auto* backSlot = new QHBoxLayout;
    backSlot->setContentsMargins(0, 0, 0, 0);
    backSlot->setSpacing(0);
    backSlot->addWidget(_backButton);
    backSlot->addWidget(_backSpace);
    backSlot->addStretch(1);
    row->addLayout(backSlot, 1);
    // The dots get no stretch, while the slots on both sides have stretch 1 and split the
    // remaining width.
    row->addWidget(_pagesDots());
    _nextButton = new QPushButton(qelTr(QStringLiteral("next")));
    _nextButton->setObjectName(QStringLiteral("introNext"));
    _nextButton->setAccessibleName(_nextButton->text());
    connect(_nextButton, &QPushButton::clicked, this, &ChatIntroScreen::_next);
    _nextSpace = fixedSpace(QStringLiteral("introNextSpace"));
    auto* nextSlot = new QHBoxLayout;
    nextSlot->setContentsMargins(0, 0, 0, 0);
    nextSlot->setSpacing(0);
    nextSlot->addStretch(1);
    nextSlot->addWidget(_nextButton);
    nextSlot->addWidget(_nextSpace);
    row->addLayout(nextSlot, 1);
    column->addWidget(bar);
    return content;
}

QWidget* ChatIntroScreen::_pagesDots() {
    auto* dots = new QWidget;
    dots->setObjectName(QStringLiteral("introDots"));
    auto* row = new QHBoxLayout(dots);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < _pages.size(); ++i) {
        auto* dot = new QLabel;
        dot->setObjectName(QStringLiteral("introDot%1").arg(i));
        dot->setFixedSize(kDotSize, kDotSize);
        row->addWidget(dot);
        _dots << dot;
    }
    return dots;
}

// Stops at the last page: with six pages, index 5 gives 5 + 1 == 6 and nothing happens.
void ChatIntroScreen::_next() {
    if (_currentPage + 1 == _pages.size())
        return;
    // The target is counted from the pager's rounded position, not from _currentPage: at 2.4 it is
    // page 3, at 2.6 it is page 4.
    _pageView->animateToPage(int(std::lround(_pageView->position())) + 1, kAnimationMs);
}

void ChatIntroScreen::_prev() {
    if (_currentPage == 0)
        return;
    // Rounds as _next does: from 2.4 the target is page 1, from 2.6 it is page 2.
    _pageView->animateToPage(int(std::lround(_pageView->position())) - 1, kAnimationMs);
}

// The one place that changes _currentPage after construction, so the bar follows what the pager
// reports rather than what a button asked for.
void ChatIntroScreen::_onPageChanged(int index) {
    _currentPage = index;
    _rebuild();
}

void ChatIntroScreen::_rebuild() {
    // With a single page both flags are true, and both buttons give way to their spaces.
    const bool first = _currentPage == 0;
    const bool last = _currentPage == _pages.size() - 1;
    _backButton->setVisible(!first);
    _backSpace->setVisible(first);
    _nextButton->setVisible(!last);
    _nextSpace->setVisible(last);
    for (int i = 0; i < _dots.size(); ++i) {
        const QColor color = i == _currentPage ? QelTheme::colors().primary : kDotGrey;
        // The property remembers the colour last drawn, so going from page 0 to page 1 redraws two
        // dots. On the first pass it is unset and reads as an invalid colour, which differs from
        // either real one, so all dots are drawn.
        if (_dots[i]->property("dotColor").value<QColor>() == color)
            continue;
        _dots[i]->setProperty("dotColor", color);
        _dots[i]->setPixmap(
            QelIcons::pixmap(QStringLiteral("circle"), kDotSize, color, devicePixelRatioF()));
    }
}
