/*
 * Builds the menu column, turns clicks into page requests and fits the column to the window's
 * width. A click only sets the page on the controller; the highlight follows from its pageChanged
 * signal, so a page change made elsewhere marks the right item too. Showing the menu and resizing
 * its window both lead to the same width check, which switches items, footer and logo at once and
 * then sets or animates the width. Logout is a coroutine that asks first and signs out only after
 * a confirmed answer.
 */
#include "qel_gpt_desktop/widgets/sidemenu/app_side_menu.h"

#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_image.h"
#include "qel_app_utils/ui/components/qel_image_data.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "qel_gpt_desktop/widgets/sidemenu/qel_menu_controller.h"
#include "qel_gpt_desktop/widgets/sidemenu/qel_side_menu_item.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// indent is the left and right margin in pixels. The colour is written into the style sheet here,
// once.
QFrame* divider(QWidget* parent, int indent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; margin: 0 %2px;")
                            .arg(QelTheme::css(QelTheme::colors().onPrimary.darker(110)))
                            .arg(indent));
    return line;
}

// titleKey is a catalogue key, translated only when the menu is built, so the static table needs
// no loaded language.
struct PageEntry {
    const char* icon;
    const char* titleKey;
    const char* objectName;
};

// In the order of the shell's pages.
const PageEntry kPages[] = {
    {"home", "navigation.chat", "menuItemChat"},
    {"workspace_premium", "navigation.billing", "menuItemBilling"},
    {"question_answer", "navigation.guide", "menuItemGuide"},
};

} // namespace

AppSideMenu::AppSideMenu(QelMenuController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("appSideMenu"));
    setAccessibleName(qelTr(QStringLiteral("a11y.sideMenu")));
    setAttribute(Qt::WA_StyledBackground, false);
    // Agrees with _open starting as true: in a wide window the first width check finds nothing to
    // change.
    setFixedWidth(kOpenWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the tinted logo and a divider.
    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 10, 0, 10);
    _logo = appLogo.toWidget(QelTheme::colors().onPrimary, 90, 90);
    _logo->setParent(header);
    headerLayout->addWidget(_logo, 0, Qt::AlignHCenter);
    layout->addWidget(header);
    layout->addWidget(divider(this, 5));
    layout->addSpacing(8);

    for (int i = 0; i < int(std::size(kPages)); ++i) {
        auto* item = new QelSideMenuItem(QString::fromLatin1(kPages[i].icon),
                                         qelTr(QString::fromLatin1(kPages[i].titleKey)), this);
        item->setObjectName(QString::fromLatin1(kPages[i].objectName));
        // Readers call the pages' items page tabs, the one on show selected.
        item->setCheckable(true);
        QelAccessible::markPageTab(item);
        // The row's index is the page number, captured by value because the click comes long after
        // the loop. Reordering kPages therefore changes which page an item opens.
        connect(item, &QAbstractButton::clicked, this, [this, i] { _controller->setPage(i); });
        auto* row = new QHBoxLayout;
        row->setContentsMargins(5, 0, 5, 4);
        row->addWidget(item);
        layout->addLayout(row);
        _items.append(item);
    }
    layout->addStretch(1);

    // Footer, open mode only: divider and the logout item.
    _footer = new QWidget(this);
    auto* footerLayout = new QVBoxLayout(_footer);
    footerLayout->setContentsMargins(8, 8, 8, 8);
    footerLayout->setSpacing(8);
    footerLayout->addWidget(divider(_footer, 8));
    // Kept out of _items, so it is never marked as selected nor made compact; the whole footer is
    // hidden instead.
    _logout = new QelSideMenuItem(QStringLiteral("logout"), qelTr(QStringLiteral("navigation.logout")),
                                  _footer);
    _logout->setObjectName(QStringLiteral("menuItemLogout"));
    // A QCoro task starts at once and runs on after its handle is dropped, so the click handler
    // does not wait for the dialog.
    connect(_logout, &QAbstractButton::clicked, this, [this] { _confirmLogout(); });
    footerLayout->addWidget(_logout);
    layout->addWidget(_footer);

    _widthAnimation = new QVariantAnimation(this);
    _widthAnimation->setDuration(kAnimationMs);
    _widthAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    // The width is fixed anew at each step, so the surrounding layout gives the menu exactly that
    // much room.
    connect(_widthAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setFixedWidth(v.toInt()); });

    connect(_controller, &QelMenuController::pageChanged, this, &AppSideMenu::_select);
    // The signal reports changes only, so the starting page has to be marked here.
    _select(_controller->page());
}

// A page number without an item leaves every item unselected.
void AppSideMenu::_select(int page) {
    for (int i = 0; i < _items.size(); ++i)
        _items[i]->setSelected(i == page);
}

// The top-level window can change until the menu is placed, so it is looked up at each show and
// the filter moves along if it differs. The width is set without animation, so the menu appears in
// its final size.
void AppSideMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (window() != _watchedWindow) {
        // The QPointer is null on the first show and after the old window was destroyed.
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
    _followWindowWidth(false);
}

// The window already has its new size when Qt sends the resize event. The event is only observed
// and still reaches the window.
bool AppSideMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize)
        _followWindowWidth(true);
    return QWidget::eventFilter(watched, event);
}

void AppSideMenu::_followWindowWidth(bool animate) {
    const bool open = window()->width() > kBreakpoint;
    // Without the Running test, each resize event of a drag would restart the animation. Growing
    // from 500 to 700 pixels switches to open and starts 50 to 300; the next event at 710 finds
    // the same mode with the animation running and returns.
    if (open == _open && (_widthAnimation->state() == QAbstractAnimation::Running ||
                          width() == (open ? kOpenWidth : kCompactWidth)))
        return;
    _open = open;
    _applyMode();
    const int target = open ? kOpenWidth : kCompactWidth;
    // Also needed for the immediate case, where a running animation would overwrite the width set
    // below.
    _widthAnimation->stop();
    if (!animate) {
        setFixedWidth(target);
        return;
    }
    // Starts from the present width, so turning back halfway, say at 180, continues from 180
    // without a jump.
    _widthAnimation->setStartValue(width());
    _widthAnimation->setEndValue(target);
    _widthAnimation->start();
}

// Expects _open to be updated already. It runs before the width moves, so titles and footer change
// at the start of the animation.
void AppSideMenu::_applyMode() {
    for (QelSideMenuItem* item : std::as_const(_items))
        item->setCompact(!_open);
    _footer->setVisible(_open);
    // The 90-pixel logo cannot fit the compact rail; it shrinks with it.
    const int logo = _open ? 90 : kCompactWidth - 14;
    // Compact gives 50 - 14 = 36 pixels, which leaves 7 on each side of the centred logo.
    _logo->setFixedSize(logo, logo);
}

void AppSideMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QelTheme::colors().primary);
}

namespace {

// Built outside the coroutine: g++ 12 cannot keep QStringLiteral's arrays in a coroutine frame.
QList<QWidget*> logoutActions() {
    auto* cancel = new QPushButton(qelTr(QStringLiteral("cancel")));
    cancel->setObjectName(QStringLiteral("logoutCancel"));
    // Closes without a value, which _confirmLogout reads as a refusal; the confirm button passes
    // true.
    QObject::connect(cancel, &QPushButton::clicked, cancel,
                     [cancel] { QelLauncher::close(cancel); });
    auto* confirm = new QPushButton(qelTr(QStringLiteral("navigation.logout")));
    confirm->setObjectName(QStringLiteral("logoutConfirm"));
    confirm->setDefault(true);
    QObject::connect(confirm, &QPushButton::clicked, confirm,
                     [confirm] { QelLauncher::close(confirm, true); });
    return {cancel, confirm};
}

} // namespace

QCoro::Task<> AppSideMenu::_confirmLogout() {
    // The dialog is modal, so the item cannot be pressed again while it is open.
    const QString text = qelTr(QStringLiteral("confirmLogout"));
    const auto result = co_await QelLauncher::simpleDialog(this, logoutActions(), text);
    if (!result)
        co_return; // cancelled or dismissed
    // Nobody awaits this task, so a failed logout ends here as a warning with the error's type
    // name, not its message.
    try {
        co_await QelAppAuth::instance().logout();
    } catch (const QelError& e) {
        qCWarning(lcDiag) << "AppSideMenu logout failed:" << e.typeName();
    }
}
