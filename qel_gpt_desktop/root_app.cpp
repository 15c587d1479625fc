#include "qel_gpt_desktop/root_app.h"

#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/login_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"

#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QWidget* placeholderShell(const QString& backendBaseUrl) {
    auto* shell = new QLabel(backendBaseUrl);
    shell->setObjectName(QStringLiteral("desktopShellPlaceholder"));
    shell->setAlignment(Qt::AlignCenter);
    return shell;
}

ChatApp::ShellFactory& shellFactory() {
    static ChatApp::ShellFactory factory = placeholderShell;
    return factory;
}

// Built outside the coroutine: g++ 12 cannot keep QStringLiteral's arrays in a coroutine frame.
QList<QWidget*> closeAction() {
    auto* close = new QPushButton(qelTr(QStringLiteral("dismiss")));
    close->setObjectName(QStringLiteral("sessionNotRemovedClose"));
    close->setAccessibleName(close->text());
    QObject::connect(close, &QPushButton::clicked, close, [close] { QelLauncher::close(close); });
    return {close};
}

QString sessionNotRemovedText() {
    return qelTr(QStringLiteral("sessionNotRemoved"));
}

} // namespace

void ChatApp::setShellFactory(ShellFactory factory) {
    shellFactory() = factory ? std::move(factory) : placeholderShell;
}

ChatApp::ChatApp(QWidget* parent)
    : QWidget(parent), _backendBaseUrl(QelSettings::instance().backendBaseUrl) {
    setObjectName(QStringLiteral("chatApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&QelAppAuth::instance(), &QelAppAuth::userChanged, this, [this] { _gate(); });
    connect(&QelAppAuth::instance(), &QelAppAuth::sessionNotRemoved, this,
            [this] { _tellSessionNotRemoved(); });
    _gate();
}

QCoro::Task<> ChatApp::_tellSessionNotRemoved() {
    // Over the root, which outlives the screen that signed out. The store's own words (often
    // English, often technical) are in the diagnostic log, not here.
    co_await QelLauncher::simpleDialog(this, closeAction(), sessionNotRemovedText());
}

void ChatApp::_gate() {
    const auto& user = QelAppAuth::instance().user();
    const bool shell = user && user->emailVerified;
    // The same outcome keeps the screen with its state; the shell asks the backend again.
    if (_current && shell == _showsShell) {
        if (shell)
            QMetaObject::invokeMethod(_current, "refresh");
        return;
    }
    _show(shell ? shellFactory()(_backendBaseUrl) : new QelLoginApp, shell);
}

void ChatApp::_show(QWidget* screen, bool shell) {
    if (_current) {
        // Later: the change may come from inside the old screen's own handlers.
        _current->hide();
        layout()->removeWidget(_current);
        _current->deleteLater();
    }
    _current = screen;
    _showsShell = shell;
    layout()->addWidget(screen);
    screen->show();
}
