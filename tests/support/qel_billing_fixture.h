#pragma once

// Shared by the billing view tests: the backend stand-in, a signed-in demo user and a window
// with the backend client's holder above the view under test.

#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_gpt_desktop/widgets/balance/rate_selection.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_test_token.h"
#include "tests/support/qel_test_wait.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

namespace billing_test {

inline QCoro::Task<std::optional<QString>> tokenTask(QString token) {
    co_return std::optional<QString>(token);
}

inline devserver::ScriptedResponse script(int status, const std::string& body) {
    devserver::ScriptedResponse r;
    r.status = status;
    if (!body.empty())
        r.chunks.push_back({body, 0});
    return r;
}

// A held answer: sent after delayMs.
inline devserver::ScriptedResponse delayed(int delayMs, const std::string& body) {
    devserver::ScriptedResponse r = script(200, body);
    r.headerDelayMs = delayMs;
    return r;
}

// JSON text written with single quotes, for readable tests.
inline std::string q(const char* text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\'')
            c = '"';
    return s;
}

inline QStringList labelTexts(const QWidget* root, const QString& name = {}) {
    QStringList texts;
    for (auto* label : root->findChildren<QelTextLabel*>(name))
        texts.append(label->text());
    return texts;
}

// The heading of a dialog's card.
inline QString dialogTitle(const QWidget* card) {
    auto* title = card->findChild<QelTextLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return title ? title->text() : QStringLiteral("<none>");
}

class Fixture {
public:
    devserver::DevServer server;
    std::shared_ptr<QelApi> api;
    std::unique_ptr<QWidget> window;
    // Keeps the application active between the tests' windows, so only a real return to the
    // foreground (which the tests emit) counts as one.
    std::unique_ptr<QWidget> anchor;

    void start() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
        server.streamDelayMs = 0;
        QVERIFY(server.start() > 0);
        api = std::make_shared<QelApi>(QString::fromStdString(server.baseUrl()));
        signIn("billing-user");
        anchor = std::make_unique<QWidget>();
        anchor->resize(100, 100);
        anchor->show();
        anchor->activateWindow();
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    }

    void signIn(const QByteArray& userId) {
        const QString token = qelTestIdToken(userId);
        QelTokenProvider::set([token] { return tokenTask(token); });
    }

    // A window holding view under a holder of the client (or of another one, say with short
    // time-outs).
    template <class View>
    View* show(View* view, QSize size = QSize(900, 700), std::shared_ptr<QelApi> client = {}) {
        server.clearRequests();
        window = std::make_unique<QWidget>();
        window->resize(size);
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QelApiData(client ? client : api, view));
        window->show();
        return view;
    }

    void reset() {
        while (QelLauncher::closeTopmost())
            QCoreApplication::processEvents();
        window.reset();
        server.clearScripts();
        server.clearRequests();
        signIn("billing-user");
    }

    // Applies the pending layouts (a scroll bar may still be due to hide), then saves; it
    // does not wait, so the behaviour tests that take pictures are not slowed by them.
    void shot(const char* name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QelTestSupport::saveScreenshot(window.get(), QString::fromLatin1(name));
    }

    // A click on the dimmed area outside the dialog.
    void clickOutsideDialog() {
        auto* scrim = window->findChild<QWidget*>(QStringLiteral("qelDialogScrim"));
        QVERIFY(scrim);
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
    }

    // Presses the view's subscribe button and waits for the dialog with its three plans: the
    // dialog's card, or null when it did not come.
    QWidget* openSubscribeDialog(QWidget* view) {
        QPushButton* subscribe = nullptr;
        if (!QTest::qWaitFor([&] {
                return (subscribe =
                            view->findChild<QPushButton*>(QStringLiteral("subscribeButton")));
            }))
            return nullptr;
        QTest::mouseClick(subscribe, Qt::LeftButton);
        QWidget* card = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            card = QelLauncher::topmost(window.get());
            return card && card->findChild<RateSelection*>() &&
                   card->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton"))
                           .size() == 3;
        });
        return shown ? card : nullptr;
    }

    size_t requestCount(const char* path) const { return server.requestsTo(path).size(); }
};

} // namespace billing_test
