#include "qel_gpt_desktop/desktop_app.h"

#include "qel_app_utils/ui/components/qel_busy_view.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/models/qel_service.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"
#include "qel_gpt_desktop/widgets/sidemenu/app_side_menu.h"
#include "qel_gpt_desktop/widgets/sidemenu/qel_menu_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

QelDesktopApp::QelDesktopApp(QString host, QWidget* parent)
    : QWidget(parent), _host(std::move(host)), _api(std::make_shared<QelApi>(_host)),
      _menu(new QelMenuController(this)) {
    setObjectName(QStringLiteral("desktopApp"));
    setAutoFillBackground(true);
    connect(_menu, &QelMenuController::pageChanged, this, &QelDesktopApp::jumpToPage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _body = new QStackedWidget;
    _holder = new QelApiData(_api, _body, this);
    layout->addWidget(_holder);

    _progressView = new QelBusyView(QStringLiteral("desktopProgress"), _body);
    _body->addWidget(_progressView);

    _errorView = new QWidget(_body);
    _errorView->setObjectName(QStringLiteral("desktopErrorView"));
    auto* errorLayout = new QVBoxLayout(_errorView);
    errorLayout->addStretch(1);
    auto* errorIcon = new QLabel(_errorView);
    errorIcon->setPixmap(QelIcons::pixmap(QStringLiteral("error_outline"), 48,
                                          QelTheme::colors().error, devicePixelRatioF()));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignHCenter);
    _errorText = new QLabel(_errorView);
    _errorText->setObjectName(QStringLiteral("desktopErrorText"));
    // Error texts quote what the backend sent: shown as written, never as markup.
    _errorText->setTextFormat(Qt::PlainText);
    _errorText->setWordWrap(true);
    _errorText->setAlignment(Qt::AlignCenter);
    _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _errorText->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    _errorText->setStyleSheet(QStringLiteral("color: %1; padding: 16px;")
                                  .arg(QelTheme::css(QelTheme::colors().error)));
    errorLayout->addWidget(_errorText);
    // The first load failed: the user can ask again or leave, rather than only quit.
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* logout = new QPushButton(qelTr(QStringLiteral("logout")), _errorView);
    logout->setObjectName(QStringLiteral("desktopErrorLogout"));
    logout->setAccessibleName(logout->text());
    connect(logout, &QPushButton::clicked, this, &QelDesktopApp::_logout);
    actions->addWidget(logout);
    auto* retry = new QPushButton(qelTr(QStringLiteral("tryAgain")), _errorView);
    retry->setObjectName(QStringLiteral("desktopErrorRetry"));
    retry->setAccessibleName(retry->text());
    retry->setProperty("qelFilled", true);
    connect(retry, &QPushButton::clicked, this, &QelDesktopApp::_retry);
    actions->addWidget(retry);
    actions->addStretch(1);
    errorLayout->addLayout(actions);
    errorLayout->addStretch(1);
    _body->addWidget(_errorView);

    refresh();
}

QelDesktopApp::~QelDesktopApp() {
    // Stop following the menu before the pages go away.
    disconnect(_menu, nullptr, this, nullptr);
}

void QelDesktopApp::refresh() { _build(); }

QCoro::Task<> QelDesktopApp::_build() {
    const QelLatestRequest::Ticket ticket = _builds.start();
    std::shared_ptr<QelApi> api = _api;
    try {
        co_await api->userService();
        if (!ticket.isCurrent())
            co_return;
        _serviceAvailable();
    } catch (const QelError& e) {
        if (!ticket.isCurrent())
            co_return;
        qCWarning(lcDiag).noquote() << "QelDesktopApp userService failed:" << e.typeName();
        // The identity service's code ("[firebase_auth/…]") is for the log; people read the
        // sentence.
        const auto* identity = dynamic_cast<const QelFirebaseAuthError*>(&e);
        if (identity)
            qCWarning(lcDiag).noquote()
                << "QelDesktopApp identity service code:" << identity->code();
        // A background refresh (a reload) must not wipe the page in use.
        if (_shown == Shown::shell) {
            qCWarning(lcDiag).noquote() << "QelDesktopApp keeps the shell on show";
            co_return;
        }
        _showError(identity ? identity->message() : e.description());
    }
}

void QelDesktopApp::_retry() {
    _body->setCurrentWidget(_progressView);
    _shown = Shown::progress;
    refresh();
}

QCoro::Task<> QelDesktopApp::_logout() {
    try {
        co_await QelAppAuth::instance().logout();
    } catch (const QelError& e) {
        // The root tells the user; the shell is gone by now.
        qCWarning(lcDiag).noquote() << "QelDesktopApp logout failed:" << e.typeName();
    }
}

void QelDesktopApp::_showError(const QString& text) {
    _errorText->setText(text);
    _body->setCurrentWidget(_errorView);
    _shown = Shown::error;
}

void QelDesktopApp::_serviceAvailable() {
    _shown = Shown::shell;
    if (_shellView) { // a refresh keeps the shell and the page on show
        _body->setCurrentWidget(_shellView);
        return;
    }
    _shellView = new QWidget(_body);
    _shellView->setObjectName(QStringLiteral("desktopShell"));
    auto* row = new QHBoxLayout(_shellView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _sideMenu = new AppSideMenu(_menu, _shellView);
    row->addWidget(_sideMenu);
    _pageArea = new QWidget(_shellView);
    _pageArea->setObjectName(QStringLiteral("desktopPageArea"));
    // Pages shrink with the window instead of holding it wide: at 600 px the menu must be able
    // to turn compact.
    _pageArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* pageLayout = new QVBoxLayout(_pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_pageArea, 1);
    _body->addWidget(_shellView);
    _body->setCurrentWidget(_shellView);
    _page = nullptr;
    _menu->setPage(chatPage); // jumps when the page changes
    if (!_page)
        jumpToPage(chatPage);
}

void QelDesktopApp::jumpToPage(int page) {
    if (page < 0 || page >= pageCount)
        return;
    _pageIndex = page;
    if (!_pageArea)
        return;
    // Only the page on show exists: the old one and its state go away.
    if (_page) {
        _pageArea->layout()->removeWidget(_page);
        delete _page;
    }
    _page = _makePage(page);
    _pageArea->layout()->addWidget(_page);
    _page->show();
}

QWidget* QelDesktopApp::_makePage(int page) {
    switch (page) {
    case chatPage: {
        // The chat key is the signed-in user's id, read now; the conversations kept are that
        // account's.
        const auto& user = QelAppAuth::instance().user();
        std::optional<QString> key;
        if (user)
            key = user->uid;
        return new QelGptApp(QelService(key, _host, user ? user->uid : QString()), _pageArea);
    }
    case billingPage:
        return new QelBalanceScreen(_pageArea);
    default:
        return new ChatIntroScreen(_pageArea);
    }
}
