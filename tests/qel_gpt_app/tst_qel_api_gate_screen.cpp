/*
 * Drives the gate screen inside a real QelGptApp window: a service with a key leads straight to
 * the chat, one without a key to a form asking for it. Each test calls open(), waits for the chat
 * or the form, and then reads or fills the inputs. Pressing the save button either stores a new
 * service in the app's state and shows the chat, or marks the empty inputs and changes nothing.
 */
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/apiGate/qel_api_gate_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/screens/qel_root_app_state.h"
#include "tests/support/qel_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

class TestQelApiGateScreen : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, so the theme and the catalogue are set before
    // a window is built.
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }

    void serviceWithAKeyShowsTheChat();
    void formAsksForAMissingKey();
    void requiredShowsUnderTheEmptyInputOnly_data();
    void requiredShowsUnderTheEmptyInputOnly();

private:
    QelApiGateScreen* open(const QelService& service);
    // Owns the window. The screen that open() returns is a child of it, so that pointer dies with
    // the next open().
    std::unique_ptr<QelGptApp> _app;
};

// Returns null when the window is not exposed in time or holds no gate screen, so callers check
// the result before using it. The previous window is destroyed only after the new one has been
// constructed.
QelApiGateScreen* TestQelApiGateScreen::open(const QelService& service) {
    _app = std::make_unique<QelGptApp>(service);
    _app->resize(700, 560);
    _app->show();
    if (!QTest::qWaitForWindowExposed(_app.get()))
        return nullptr;
    return _app->findChild<QelApiGateScreen*>();
}

void TestQelApiGateScreen::serviceWithAKeyShowsTheChat() {
    QelApiGateScreen* gate = open(QelService(QString("uid-7"), "http://127.0.0.1:9"));
    QVERIFY(gate);
    QTRY_VERIFY(gate->chatScreen());
    QVERIFY(!gate->showsKeyForm());
    QCOMPARE(gate->keyInput()->text(), QString("uid-7"));
    QCOMPARE(gate->hostInput()->text(), QString("http://127.0.0.1:9"));
}

void TestQelApiGateScreen::formAsksForAMissingKey() {
    QelApiGateScreen* gate = open(QelService(std::nullopt, "http://127.0.0.1:9"));
    QVERIFY(gate);
    QTRY_VERIFY(gate->showsKeyForm());
    QVERIFY(!gate->chatScreen());
    QCOMPARE(gate->hostInput()->text(), QString("http://127.0.0.1:9"));
    QCOMPARE(gate->keyInput()->text(), QString());
    QCOMPARE(gate->keyInput()->placeholderText(), qelTr("app.apiKeyHint"));
    QelTestSupport::saveScreenshot(_app.get(), "chat_gate");

    gate->keyInput()->setText("my-key");
    gate->hostInput()->setText("http://other:1");
    gate->findChild<QPushButton*>("qelGateSave")->click();
    QTRY_VERIFY(gate->chatScreen());
    QVERIFY(!gate->showsKeyForm());
    QCOMPARE(_app->state()->service(), QelService(QString("my-key"), "http://other:1"));
    // The gate refills its inputs from the new binding.
    QCOMPARE(gate->keyInput()->text(), QString("my-key"));
    // The app's own field is not the state's: only setAppService replaced it.
    QCOMPARE(_app->service().apiKey(), std::optional<QString>());
}

void TestQelApiGateScreen::requiredShowsUnderTheEmptyInputOnly_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("key");
    QTest::newRow("both empty") << "" << "";
    QTest::newRow("key empty") << "http://h" << "";
    QTest::newRow("host empty") << "" << "k";
    // A single space is not empty: the input is not trimmed, so this is the one row that gets
    // through to the chat.
    QTest::newRow("blanks are text") << " " << " ";
}

void TestQelApiGateScreen::requiredShowsUnderTheEmptyInputOnly() {
    QFETCH(QString, host);
    QFETCH(QString, key);
    QelApiGateScreen* gate = open(QelService(std::nullopt, ""));
    QVERIFY(gate);
    QTRY_VERIFY(gate->showsKeyForm());
    auto* hostError = gate->findChild<QLabel*>("qelHostError");
    auto* keyError = gate->findChild<QLabel*>("qelKeyError");
    // Both labels exist from the start and are only hidden. isVisible() is true only if the
    // parents are shown too, which is why the window has to be on screen for these checks.
    QVERIFY(!hostError->isVisible() && !keyError->isVisible());
    gate->hostInput()->setText(host);
    gate->keyInput()->setText(key);
    gate->findChild<QPushButton*>("qelGateSave")->click();
    const bool valid = !host.isEmpty() && !key.isEmpty();
    if (valid) {
        QTRY_VERIFY(gate->chatScreen());
        QCOMPARE(_app->state()->service(), QelService(key, host));
        return;
    }
    QCOMPARE(hostError->isVisible(), host.isEmpty());
    QCOMPARE(keyError->isVisible(), key.isEmpty());
    QCOMPARE(hostError->text(), qelTr("app.required"));
    QVERIFY(gate->showsKeyForm());
    // A refused save must leave the state as it was, still without a key.
    QCOMPARE(_app->state()->service().apiKey(), std::optional<QString>());
    if (host.isEmpty() && key.isEmpty())
        QelTestSupport::saveScreenshot(_app.get(), "chat_gate_required");
}

QTEST_MAIN(TestQelApiGateScreen)
#include "tst_qel_api_gate_screen.moc"
