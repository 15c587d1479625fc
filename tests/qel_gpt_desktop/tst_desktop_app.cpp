#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_desktop/desktop_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/login_app.h"
#include "qel_gpt_desktop/main.h"
#include "qel_gpt_desktop/module_api.h"
#include "qel_gpt_desktop/root_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "qel_gpt_desktop/widgets/sidemenu/app_side_menu.h"
#include "qel_gpt_desktop/widgets/sidemenu/qel_side_menu_item.h"
#include "tests/qel_gpt_desktop/qel_auth_emulator.h"
#include "tests/qel_gpt_desktop/qel_test_wait.h"
#include "tests/support/qel_test_support.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The shell inside the real root: a verified user of the emulator, the backend stand-in.
class TestDesktopApp : public QObject {
    Q_OBJECT

    devserver::DevServer _server;
    QTemporaryDir _dir;
    std::unique_ptr<QWidget> _window;
    TarvoHost _host;

    ChatApp* root() const { return _window->findChild<ChatApp*>(); }
    QelDesktopApp* shell() const { return qobject_cast<QelDesktopApp*>(root()->current()); }
    bool showsLogin() const { return qobject_cast<QelLoginApp*>(root()->current()) != nullptr; }

    void signInVerified() {
        const auto account = QelAuthEmulator::createUser(QStringLiteral("shell"), true);
        qelWait(QelFirebaseApp::instance().auth().signInWithEmailAndPassword(account.email,
                                                                          account.password));
        QTRY_VERIFY(shell());
        QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::shell);
    }

    void resizeWindow(int width) {
        _window->resize(width, 720);
        QTRY_COMPARE(_window->width(), width);
    }

    QelSideMenuItem* item(const char* name) const {
        return shell()->findChild<QelSideMenuItem*>(QString::fromLatin1(name));
    }

    // Opens the logout dialog from the footer item.
    QWidget* openLogoutDialog() {
        QTest::mouseClick(item("menuItemLogout"), Qt::LeftButton);
        QWidget* card = nullptr;
        [&] { QTRY_VERIFY((card = QelLauncher::topmost(_window.get()))); }();
        return card;
    }

private slots:
    void initTestCase() {
        QEL_REQUIRE_AUTH_EMULATOR();
        _server.streamDelayMs = 0;
        QVERIFY(_server.start() > 0);

        // The installation's settings, pointed at the stand-in backend.
        QFile original(qEnvironmentVariable("TARVO_DATA_DIR") + QStringLiteral("/settings.json"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QelJson settings = QelJson::parse(original.readAll().toStdString());
        settings["backendBaseUrl"] = _server.baseUrl();
        const QString path = _dir.filePath(QStringLiteral("settings.json"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(settings.dump()));
        out.close();
        qputenv("TARVO_SETTINGS", path.toUtf8());

        QelFirebaseApp::instance().setSecureStore(std::make_shared<QelMemorySecureStore>());
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _host.window = _window.get();
        qelWait(QelMain::main(&_host));
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void init() {
        resizeWindow(1280);
        signInVerified();
    }

    void cleanup() {
        _server.clearScripts();
        if (QelAppAuth::instance().isAuthorized())
            qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
    }

    void menuFollowsTheWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("open");
        QTest::newRow("600 compact") << 600 << false;
        QTest::newRow("601 open") << 601 << true;
        QTest::newRow("1280 open") << 1280 << true;
    }
    void menuFollowsTheWindowWidth() {
        QFETCH(int, width);
        QFETCH(bool, open);
        resizeWindow(width);
        AppSideMenu* menu = shell()->sideMenu();
        QCOMPARE(menu->objectName(), QStringLiteral("appSideMenu"));
        QCOMPARE(menu->isOpen(), open);
        QTRY_COMPARE(menu->width(), open ? AppSideMenu::kOpenWidth : AppSideMenu::kCompactWidth);
        QCOMPARE(item("menuItemLogout")->isVisible(), open);
        for (QelSideMenuItem* entry : menu->items())
            QCOMPARE(entry->toolTip().isEmpty(), open); // compact items explain themselves
    }

    void choosingAPageSelectsItAndShowsIt() {
        QVERIFY(qobject_cast<QelGptApp*>(shell()->currentPageWidget()));
        QVERIFY(item("menuItemChat")->isSelected());

        QTest::mouseClick(item("menuItemBilling"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<QelBalanceScreen*>(shell()->currentPageWidget()));
        QVERIFY(item("menuItemBilling")->isSelected());
        QVERIFY(!item("menuItemChat")->isSelected());
        QCOMPARE(shell()->findChildren<QelGptApp*>().size(), 0); // only the page on show exists

        QTest::mouseClick(item("menuItemGuide"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<ChatIntroScreen*>(shell()->currentPageWidget()));
        QVERIFY(item("menuItemGuide")->isSelected());
    }

    void backToChatStartsAnEmptyConversation() {
        QelChatScreen* chat = nullptr;
        QTRY_VERIFY((chat = shell()->findChild<QelChatScreen*>()));
        // Say something, so there is a conversation to lose.
        auto* input = chat->findChild<QPlainTextEdit*>(QStringLiteral("qelPromtInput"));
        QVERIFY(input);
        input->setPlainText(QStringLiteral("Привет"));
        auto* send = chat->findChild<QAbstractButton*>(QStringLiteral("qelPromtSend"));
        QVERIFY(send);
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_VERIFY(chat->findChildren<QelChatMessageWidget*>().size() >= 2);
        QelTestSupport::saveScreenshot(_window.get(), QStringLiteral("shell_chat_conversation"));

        QTest::mouseClick(item("menuItemBilling"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<QelBalanceScreen*>(shell()->currentPageWidget()));
        QTest::mouseClick(item("menuItemChat"), Qt::LeftButton);
        QTRY_VERIFY((chat = shell()->findChild<QelChatScreen*>()));
        QCOMPARE(chat->findChildren<QelChatMessageWidget*>().size(), 0);
    }

    void logoutCancelledOrDismissedKeepsTheUser() {
        QWidget* card = openLogoutDialog();
        QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("logoutCancel")),
                          Qt::LeftButton);
        QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
        QVERIFY(QelAppAuth::instance().isAuthorized());

        openLogoutDialog();
        QWidget* scrim = nullptr; // the closed dialog's scrim may still await deletion
        for (QWidget* w : _window->findChildren<QWidget*>(QStringLiteral("qelDialogScrim")))
            if (w->isVisible())
                scrim = w;
        QVERIFY(scrim);
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
        QTest::qWait(50);
        QVERIFY(QelAppAuth::instance().isAuthorized());
        QVERIFY(shell());
    }

    void confirmedLogoutShowsTheSignInScreen() {
        QWidget* card = openLogoutDialog();
        QelTestSupport::saveScreenshot(_window.get(), QStringLiteral("shell_logout_dialog"));
        QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("logoutConfirm")),
                          Qt::LeftButton);
        QTRY_VERIFY(showsLogin());
        QVERIFY(!QelAppAuth::instance().isAuthorized());
    }

    void failedServiceRequestShowsTheErrorView() {
        devserver::ScriptedResponse failure;
        failure.status = 500;
        failure.chunks = {{R"({"error":"unavailable"})", 0}};
        _server.script("/user/service", failure);
        shell()->refresh();
        QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::error);
        QVERIFY(!shell()->sideMenu());
        QCOMPARE(shell()->findChildren<AppSideMenu*>().size(), 0);
        auto* text = shell()->findChild<QLabel*>(QStringLiteral("desktopErrorText"));
        QVERIFY(text && text->isVisible());
        QVERIFY2(text->text().contains(QStringLiteral("unavailable")), qPrintable(text->text()));
        QelTestSupport::saveScreenshot(_window.get(), QStringLiteral("shell_error_view"));

        shell()->refresh(); // asks again: the stand-in answers now
        QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::shell);
        QVERIFY(shell()->sideMenu());
    }

    void screenshotsOfEveryPageInBothMenuModes() {
        const struct {
            const char* item;
            const char* name;
        } pages[] = {{"menuItemChat", "chat"}, {"menuItemBilling", "billing"},
                     {"menuItemGuide", "guide"}};
        for (int width : {1280, 600}) {
            resizeWindow(width);
            QTRY_COMPARE(shell()->sideMenu()->width(),
                         width > 600 ? AppSideMenu::kOpenWidth : AppSideMenu::kCompactWidth);
            for (const auto& page : pages) {
                QTest::mouseClick(item(page.item), Qt::LeftButton);
                QTRY_VERIFY(item(page.item)->isSelected());
                QTest::qWait(100);
                QelTestSupport::saveScreenshot(
                    _window.get(), QStringLiteral("shell_%1_%2")
                                       .arg(QLatin1String(page.name),
                                            width > 600 ? QStringLiteral("open")
                                                        : QStringLiteral("compact")));
            }
        }
    }
};

QTEST_MAIN(TestDesktopApp)
#include "tst_desktop_app.moc"
