/*
 * Builds the bar at the top of a page: a back button, a title that takes the free width, and a row
 * for actions. A click on the back button first emits backClicked and then, unless switched off,
 * closes the surrounding page through QelNavigator without a value. iconButton is also the factory
 * for round buttons outside the bar, such as the banner's close button.
 */
#include "qel_app_utils/ui/components/qel_title_bar.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

QelTitleBar::QelTitleBar(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qelTitleBar"));
    setAttribute(Qt::WA_StyledBackground);
    // The object name in the selector keeps this background off the bar's child widgets.
    setStyleSheet(QStringLiteral("#qelTitleBar { background: %1; }")
                      .arg(QelTheme::css(QelTheme::colors().surface)));
    setFixedHeight(64);
    auto* layout = new QHBoxLayout(this);
    // The 8-pixel margins above and below leave 48 of the 64 pixels, exactly the height of an
    // iconButton.
    layout->setContentsMargins(4, 8, 12, 8);
    layout->setSpacing(4);

    _back = iconButton(QStringLiteral("arrow_back"), qelTr(QStringLiteral("back")), this);
    _back->setObjectName(QStringLiteral("qelBackButton"));
    connect(_back, &QToolButton::clicked, this, [this] {
        emit backClicked();
        // _popOnBack is read after the connected slots have run, so a directly connected slot can
        // still call setPopOnBack(false) and keep the page open. On a bar outside a pushed page,
        // pop finds no layer and nothing is closed.
        if (_popOnBack)
            QelNavigator::pop(this);
    });
    layout->addWidget(_back);

    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("qelTitleBarTitle"));
    // Keeps markup in a title from being interpreted.
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(QelTheme::font(QelTextStyle::titleLarge));
    _title->setContentsMargins(8, 0, 0, 0);
    // The stretch factor gives the title all spare width, which pushes the actions to the right
    // edge.
    layout->addWidget(_title, 1);

    _actions = new QHBoxLayout;
    _actions->setSpacing(4);
    layout->addLayout(_actions);
}

void QelTitleBar::setTitle(const QString& title) { _title->setText(title); }

QString QelTitleBar::title() const { return _title->text(); }

// A hidden button takes no room in the layout, so the title moves to the left.
void QelTitleBar::setBackVisible(bool visible) { _back->setVisible(visible); }

// Adding the widget to the layout makes it a child of the bar, which then owns it.
void QelTitleBar::addAction(QWidget* action) { _actions->addWidget(action); }

QToolButton* QelTitleBar::iconButton(const QString& iconName, const QString& accessibleName,
                                     QWidget* parent) {
    const QelColorScheme& c = QelTheme::colors();
    auto* button = new QToolButton(parent);
    button->setIcon(QelIcons::icon(iconName, 24, c.onSurfaceVariant));
    button->setIconSize(QSize(24, 24));
    // The style sheet's 24-pixel radius is half of this size, which makes the hover area a circle.
    button->setFixedSize(48, 48);
    button->setToolTip(accessibleName);
    // The button shows no text, so the tooltip and this name are what tell users and screen
    // readers its purpose.
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    // Hover and keyboard focus share a faint layer of the text colour, alpha 20 of 255 or about 8
    // %; pressing raises it to 31, about 12 %.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; "
                                         "background: transparent; }"
                                         "QToolButton:hover, QToolButton:focus "
                                         "{ background: %1; }"
                                         "QToolButton:pressed { background: %2; }")
                              .arg(QelTheme::css(QColor(c.onSurface.red(), c.onSurface.green(),
                                                        c.onSurface.blue(), 20)),
                                   QelTheme::css(QColor(c.onSurface.red(), c.onSurface.green(),
                                                        c.onSurface.blue(), 31))));
    return button;
}
