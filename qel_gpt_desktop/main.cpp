#include "qel_gpt_desktop/main.h"

#include "qel_app_utils/network/qel_system_proxy_factory.h"
#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_gpt_desktop/desktop_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_cloud.h"
#include "qel_gpt_desktop/module_api.h"
#include "qel_gpt_desktop/root_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <functional>

void QelMain::registerPlugins() {
    // Mirrors the platform's plug-in order; each is guarded on its own.
    const std::pair<const char*, std::function<void()>> plugins[] = {
        {"secure storage", [] {}},
        {"package info", [] {}},
        {"path provider", [] {}},
        {"shared preferences", [] {}},
        {"url launcher", [] {}},
    };
    for (const auto& [name, setUp] : plugins) {
        try {
            setUp();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Plugin %s registration failed: %s\n", name, e.what());
        }
    }
}

QCoro::Task<> QelMain::main(TarvoHost* host) {
    // Before the first request: the identity, backend and chat requests honour the system's
    // proxy settings.
    QelSystemProxyFactory::install();
    QelSettings::setInstance(QelSettings::load(QelSettings::defaultPath()));
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QelTheme::apply();
    QelAccessible::install();
    // The web domain titles the sign-in screen; the window keeps its own title "Tarvo" (a
    // display name would be appended to every window title on X11).

    co_await QelFirebaseCloud::instance().initialize();
    co_await QelFirebaseApp::instance().init();
    // Created here, right after the app's init; follows the user changes from now on.
    QelAppAuth::instance().init();
    QelTokenProvider::set([] { return QelAppAuth::instance().authToken(); },
                          [] { QelAppAuth::instance().expireAuthToken(); });

    ChatApp::setShellFactory([](const QString& backendBaseUrl) -> QWidget* {
        return new QelDesktopApp(backendBaseUrl);
    });
    auto* root = new ChatApp(host->window);
    if (!host->window->layout()) {
        auto* layout = new QVBoxLayout(host->window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host->window->layout()->addWidget(root);
    co_return;
}

namespace {

QCoro::Task<> runGuarded(TarvoHost* host) {
    try {
        co_await QelMain::main(host);
    } catch (const std::exception& e) {
        // No recovery: the host shows the reason instead of the root.
        qCCritical(lcDiag).noquote() << "QelMain start-up failed:" << e.what();
        if (host->startFailed)
            host->startFailed(QString::fromUtf8(e.what()));
        co_return;
    }
    if (host->firstScreenShown)
        host->firstScreenShown();
}

} // namespace

void QelMain::start(TarvoHost* host) {
    registerPlugins();
    runGuarded(host); // runs on; the host learns the outcome through its callbacks
}
