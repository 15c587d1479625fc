#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_gpt_desktop/desktop_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_gpt_desktop/login_app.h"
#include "qel_gpt_desktop/main.h"
#include "qel_gpt_desktop/module_api.h"
#include "qel_gpt_desktop/root_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "qel_gpt_desktop/widgets/sidemenu/app_side_menu.h"
#include "qel_gpt_desktop/widgets/sidemenu/qel_side_menu_item.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_shown_text.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_test_wait.h"

#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// The shell inside the real root: a verified user of the emulator, the backend stand-in.
class TestDesktopApp : public QObject {
    Q_OBJECT

    devserver::DevServer _server;
    // Holds the settings.json that TARVO_SETTINGS names. The directory is deleted with this
    // object, so it has to live as long as the application may read the file.
    QTemporaryDir _dir;
    // Members are destroyed in reverse order, so the window and its widgets go while the server
    // and the settings directory still exist, and after _host, which keeps a raw pointer to the
    // window.
    std::unique_ptr<QWidget> _window;
    TarvoHost _host;
    // Shared with QelFirebaseApp. The test keeps its own reference so that it can set
    // refuseRemoval and unavailable while the application is using the store.
    std::shared_ptr<QelMemorySecureStore> _store = std::make_shared<QelMemorySecureStore>();
    std::unique_ptr<QelLogCapture> _diag;

    // Looked up afresh on each call. It finds nothing until QelMain::main has filled the window,
    // and the two helpers below dereference the result without a check.
    ChatApp* root() const { return _window->findChild<ChatApp*>(); }
    // Null while the root shows something else, such as the sign-in screen. Wait for a non-null
    // result after a sign-in, and don't keep the pointer across a sign-out.
    QelDesktopApp* shell() const { return qobject_cast<QelDesktopApp*>(root()->current()); }
    bool showsLogin() const { return qobject_cast<QelLoginApp*>(root()->current()) != nullptr; }

    // Signs a new verified user in and waits until the shell shows `expected`.
    void signInUntil(const QString& name, QelDesktopApp::Shown expected) {
        // A new account for each call means that a test does not start with conversations or state
        // left by an earlier user.
        const auto account = QelAuthEmulator::createUser(name, true);
        qelWait(QelFirebaseApp::instance().auth().signInWithEmailAndPassword(account.email,
                                                                             account.password));
        // The sign-in call can finish before the root has switched screens, so the shell is
        // awaited first and only then asked what it shows. A time-out in these macros returns from
        // this helper alone; a caller that goes on to use the result has to look at
        // QTest::currentTestFailed().
        QTRY_VERIFY(shell());
        QTRY_COMPARE(shell()->shown(), expected);
    }
    void signInVerified() { signInUntil(QStringLiteral("shell"), QelDesktopApp::Shown::shell); }
    QLabel* errorText() const {
        return shell()->findChild<QLabel*>(QStringLiteral("desktopErrorText"));
    }

    // Signs a new verified user in while the backend fails the first load: the error view.
    void signInWithAFailingFirstLoad(const QString& name) {
        // init() has already signed a user in. That session must be gone before the failure is
        // queued, so that the new user's first load is the request that takes it.
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        // Only one failure is queued. The first load uses it up, and a later retry gets the
        // backend's normal answer.
        _server.script("/user/service", serviceFailure());
        const auto account = QelAuthEmulator::createUser(name, true);
        qelWait(QelFirebaseApp::instance().auth().signInWithEmailAndPassword(account.email,
                                                                             account.password));
        QTRY_VERIFY(shell());
        QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::error);
    }

    // The word "unavailable" in the body matters: firstLoadFailureOffersRetryAndSignOut looks for
    // it in the error view's text.
    static devserver::ScriptedResponse serviceFailure() {
        devserver::ScriptedResponse failure;
        failure.status = 500;
        failure.chunks = {{R"({"error":"unavailable"})", 0}};
        return failure;
    }

    // The window system may apply a resize later than the call, so the new width is awaited before
    // a test looks at the layout that depends on it.
    void resizeWindow(int width) {
        _window->resize(width, 720);
        QTRY_COMPARE(_window->width(), width);
    }

    // Needs the shell to be on show. Gives null for a name that is not in the menu, and the
    // pointer is good only as long as the current shell.
    QelSideMenuItem* item(const char* name) const {
        return shell()->findChild<QelSideMenuItem*>(QString::fromLatin1(name));
    }

    // Opens the logout dialog from the footer item.
    QWidget* openLogoutDialog() {
        QTest::mouseClick(item("menuItemLogout"), Qt::LeftButton);
        QWidget* card = nullptr;
        // QTRY_VERIFY contains a bare return, which does not compile in a function that returns a
        // value, so it sits in a lambda called on the spot. On a time-out only the lambda is left:
        // the test is marked as failed and the method returns null.
        [&] { QTRY_VERIFY((card = QelLauncher::topmost(_window.get()))); }();
        return card;
    }

private slots:
    void initTestCase() {
        QEL_REQUIRE_AUTH_EMULATOR();
        _diag = std::make_unique<QelLogCapture>();
        _server.streamDelayMs = 0;
        // The server has to run before its address is written into the settings below.
        QVERIFY(_server.start() > 0);

        // The installation's settings, pointed at the stand-in backend.
        QFile original(qEnvironmentVariable("TARVO_DATA_DIR") + QStringLiteral("/settings.json"));
        // The original is only read. Its other values are carried over unchanged into the copy,
        // and backendBaseUrl alone is replaced.
        QVERIFY(original.open(QIODevice::ReadOnly));
        QelJson settings = QelJson::parse(original.readAll().toStdString());
        settings["backendBaseUrl"] = _server.baseUrl();
        const QString path = _dir.filePath(QStringLiteral("settings.json"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(settings.dump()));
        // Closing flushes the text to disk; the application opens the file by its path and would
        // otherwise find it empty or cut short.
        out.close();
        qputenv("TARVO_SETTINGS", path.toUtf8());

        // The environment variable and the store must both be in place before QelMain::main runs,
        // since the application starts up with them.
        QelFirebaseApp::instance().setSecureStore(_store);
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _host.window = _window.get();
        qelWait(QelMain::main(&_host));
        _window->show();
        // Clicks and the isVisible() checks in the tests need a window that is really on screen,
        // not merely asked to show.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // Runs before each test function and before each data row, so every one begins in a 1280 pixel
    // wide window with a new user in the shell. A test that needs another kind of sign-in logs
    // this user out first.
    void init() {
        resizeWindow(1280);
        signInVerified();
    }

    // Runs after failed tests too. The overrides are lifted before the sign-out, because a
    // leftover refusal would act on the sign-out itself: with refuseRemoval still set, for
    // instance, a dialog about the kept session would open over the next test.
    void cleanup() {
        _server.clearScripts();
        _server.refuseEveryToken = false;
        _store->refuseRemoval.clear();
        _store->unavailable.clear();
        // Puts back a provider that reads from QelAppAuth, in place of the failing one that
        // identityFailureShowsTheSentenceOnly installs.
        QelTokenProvider::set([] { return QelAppAuth::instance().authToken(); },
                              [] { QelAppAuth::instance().expireAuthToken(); });
        // Some tests end signed out already, for example confirmedLogoutShowsTheSignInScreen.
        if (QelAppAuth::instance().isAuthorized())
            qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
    }

    // 600 and 601 stand on either side of the switch: a 600 pixel window still gets the compact
    // menu, one pixel more opens it.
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
        // The state is checked at once, but the width is awaited, since the layout may take a
        // moment to follow the state.
        QTRY_COMPARE(menu->width(), open ? AppSideMenu::kOpenWidth : AppSideMenu::kCompactWidth);
        QCOMPARE(item("menuItemLogout")->isVisible(), open);
        for (QelSideMenuItem* entry : menu->items())
            QCOMPARE(entry->toolTip().isEmpty(), open); // compact items explain themselves
    }

    void choosingAPageSelectsItAndShowsIt() {
        QVERIFY(qobject_cast<QelGptApp*>(shell()->currentPageWidget()));
        QVERIFY(item("menuItemChat")->isSelected());

        QTest::mouseClick(item("menuItemBilling"), Qt::LeftButton);
        // The page is replaced as a result of the click, not necessarily within it, so the new
        // type is awaited. Once it is there, the selection can be checked directly.
        QTRY_VERIFY(qobject_cast<QelBalanceScreen*>(shell()->currentPageWidget()));
        QVERIFY(item("menuItemBilling")->isSelected());
        QVERIFY(!item("menuItemChat")->isSelected());
        QCOMPARE(shell()->findChildren<QelGptApp*>().size(), 0); // only the page on show exists

        QTest::mouseClick(item("menuItemGuide"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<ChatIntroScreen*>(shell()->currentPageWidget()));
        QVERIFY(item("menuItemGuide")->isSelected());
    }

    void backendMarkupInTheErrorViewShowsAsWritten() {
        // A new session whose service request is refused with markup as the backend's reason:
        // the error view shows it as written.
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        const QString markup = QStringLiteral("<b>x</b><img src=probe.png>");
        devserver::ScriptedResponse answer;
        answer.status = 500;
        // The markup goes into the JSON string without escaping. That works because it contains
        // neither a quote nor a backslash; a different sample must keep to this or be escaped.
        answer.chunks = {{"{\"detail\":\"" + markup.toStdString() + "\"}", 0}};
        for (int i = 0; i < 3; ++i) // whatever asks for the record while signing in
            _server.script("/user/service", answer);
        signInUntil(QStringLiteral("markup"), QelDesktopApp::Shown::error);
        // A failed wait inside signInUntil does not stop this function. Without this return the
        // lines below could dereference a shell that never came.
        if (QTest::currentTestFailed())
            return;
        QLabel* text = errorText();
        QVERIFY(text);
        // Two separate claims: the label holds the markup unchanged, and what it displays equals
        // what it holds, tags included.
        QVERIFY(text->text().contains(markup));
        QCOMPARE(qelShownText(text), text->text());
    }

    void backToChatStartsAnEmptyConversation() {
        QelChatScreen* chat = nullptr;
        // The screen builds its content on its first frame.
        QTRY_VERIFY((chat = shell()->findChild<QelChatScreen*>()) && chat->isLoaded());
        // Say something, so there is a conversation to lose.
        // The conversation view is built on the chat's first frame.
        QPlainTextEdit* input = nullptr;
        QTRY_VERIFY((input = chat->findChild<QPlainTextEdit*>(QStringLiteral("qelPromtInput"))));
        input->setPlainText(QStringLiteral("Привет"));
        auto* send = chat->findChild<QAbstractButton*>(QStringLiteral("qelPromtSend"));
        QVERIFY(send);
        QTest::mouseClick(send, Qt::LeftButton);
        // Two widgets are the least that a question and its answer make.
        QTRY_VERIFY(chat->findChildren<QelChatMessageWidget*>().size() >= 2);
        QelTestSupport::saveScreenshot(_window.get(), QStringLiteral("shell_chat_conversation"));

        // Leaving the page destroys the chat screen, so the pointer held in chat is dead from here
        // until it is looked up again below.
        QTest::mouseClick(item("menuItemBilling"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<QelBalanceScreen*>(shell()->currentPageWidget()));
        QTest::mouseClick(item("menuItemChat"), Qt::LeftButton);
        QTRY_VERIFY((chat = shell()->findChild<QelChatScreen*>()));
        QCOMPARE(chat->findChildren<QelChatMessageWidget*>().size(), 0);
    }

    // The conversations are kept across the page's rebuild and the sign-out, and each account
    // sees only its own.
    void eachAccountFindsOnlyItsOwnConversations() {
        // Waits for the stored history as well as for the screen. Before the history is loaded the
        // list is empty, and the checks for an empty list would pass without proving anything.
        auto chatPage = [this]() -> QelChatScreen* {
            QelChatScreen* chat = nullptr;
            [&] {
                QTRY_VERIFY((chat = shell()->findChild<QelChatScreen*>()) && chat->isLoaded() &&
                            chat->isHistoryLoaded());
            }();
            return chat;
        };
        auto titles = [](QelChatScreen* chat) {
            QStringList out;
            for (const QelConversationSummary& c : chat->conversationModel()->conversations())
                out.append(c.title);
            return out;
        };
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        const auto first = QelAuthEmulator::createUser(QStringLiteral("history-a"), true);
        // Unlike signInUntil, which creates a new account on every call, this takes an existing
        // one, so that the first account can come back at the end.
        auto signIn = [this](const QelAuthEmulator::Account& account) {
            qelWait(QelFirebaseApp::instance().auth().signInWithEmailAndPassword(
                account.email, account.password));
            [&] {
                QTRY_VERIFY(shell());
                QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::shell);
            }();
        };
        signIn(first);
        QelChatScreen* chat = chatPage();
        QCOMPARE(titles(chat), QStringList{});
        chat->controller()->setPlainText(QStringLiteral("Вопрос первого аккаунта"));
        chat->findChild<QAbstractButton*>(QStringLiteral("qelPromtSend"))->click();
        // Exactly two messages, the question and the answer, and a screen that is ready again:
        // leaving the page earlier would cut the exchange short.
        QTRY_VERIFY(chat->isReady() && chat->messages()->messages().size() == 2);

        // Another page and back: a new conversation, the earlier one in the list.
        QTest::mouseClick(item("menuItemBilling"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<QelBalanceScreen*>(shell()->currentPageWidget()));
        QTest::mouseClick(item("menuItemChat"), Qt::LeftButton);
        chat = chatPage();
        QVERIFY(chat->messages()->messages().isEmpty());
        // The conversation is listed under the text of its first question.
        QCOMPARE(titles(chat), QStringList{"Вопрос первого аккаунта"});

        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        signIn(QelAuthEmulator::createUser(QStringLiteral("history-b"), true));
        QCOMPARE(titles(chatPage()), QStringList{});

        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        signIn(first);
        chat = chatPage();
        QCOMPARE(titles(chat), QStringList{"Вопрос первого аккаунта"});
        // Index 0 is the only entry, as the comparison above has just shown. Opening it proves
        // that the messages were kept and not just the title.
        QVERIFY(qelWait(chat->openConversation(chat->conversationModel()->conversations()[0].id)));
        QCOMPARE(chat->messages()->message(0).text(), QString("Вопрос первого аккаунта"));
    }

    void logoutCancelledOrDismissedKeepsTheUser() {
        QWidget* card = openLogoutDialog();
        QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("logoutCancel")),
                          Qt::LeftButton);
        QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
        QVERIFY(QelAppAuth::instance().isAuthorized());

        openLogoutDialog();
        QWidget* scrim = nullptr; // the closed dialog's scrim may still await deletion
        // Several scrims can carry this name at once, the first dialog's among them, so only a
        // visible one is taken.
        for (QWidget* w : _window->findChildren<QWidget*>(QStringLiteral("qelDialogScrim")))
            if (w->isVisible())
                scrim = w;
        QVERIFY(scrim);
        // A point near the scrim's corner, so that the click lands beside the dialog's card and
        // not on it.
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
        // Nothing should happen here, so there is nothing to wait for. The pause gives a sign-out
        // started by mistake time to show before the checks.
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

    // A background refresh (token renewal, reload) that fails keeps the conversation.
    void failedRefreshKeepsTheShellAndThePage() {
        QelChatScreen* chat = nullptr;
        QTRY_VERIFY((chat = shell()->findChild<QelChatScreen*>()));
        QPlainTextEdit* input = nullptr;
        QTRY_VERIFY((input = chat->findChild<QPlainTextEdit*>(QStringLiteral("qelPromtInput"))));
        input->setPlainText(QStringLiteral("Привет"));
        QTest::mouseClick(chat->findChild<QAbstractButton*>(QStringLiteral("qelPromtSend")),
                          Qt::LeftButton);
        QTRY_VERIFY(chat->findChildren<QelChatMessageWidget*>().size() >= 2);
        const int messages = int(chat->findChildren<QelChatMessageWidget*>().size());

        _server.script("/user/service", serviceFailure());
        // Cleared so that the line awaited below can only come from this refresh.
        _diag->clear();
        shell()->refresh();
        // A refresh that fails leaves the screen as it was, so the log line is the sign that the
        // failure has been dealt with. Checking earlier would pass before the answer had even
        // arrived.
        QTRY_VERIFY(!_diag->lines().filter(QStringLiteral("keeps the shell")).isEmpty());
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::shell);
        // Compares the pointers: it has to be the same screen object, not a rebuilt one that looks
        // alike.
        QCOMPARE(shell()->findChild<QelChatScreen*>(), chat);
        QCOMPARE(int(chat->findChildren<QelChatMessageWidget*>().size()), messages);
    }

    // The first load failed: the error view offers to ask again or to sign out.
    void firstLoadFailureOffersRetryAndSignOut_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("try again") << "desktopErrorRetry";
        QTest::newRow("sign out") << "desktopErrorLogout";
    }
    void firstLoadFailureOffersRetryAndSignOut() {
        QFETCH(QString, button);
        signInWithAFailingFirstLoad(QStringLiteral("first-load"));
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::error);
        // The error view stands in place of the shell's usual content, so there is no side menu
        // until a retry succeeds.
        QVERIFY(!shell()->sideMenu());
        QLabel* text = errorText();
        QVERIFY(text && text->isVisible());
        QVERIFY2(text->text().contains(QStringLiteral("unavailable")), qPrintable(text->text()));
        QelTestSupport::saveScreenshot(_window.get(), QStringLiteral("shell_error_view"));

        auto* action = shell()->findChild<QPushButton*>(button);
        QVERIFY(action && action->isVisible());
        QVERIFY(!action->text().isEmpty());
        QTest::mouseClick(action, Qt::LeftButton);
        if (button == QLatin1String("desktopErrorRetry")) {
            // The retry can succeed because signInWithAFailingFirstLoad queued a single failure,
            // which is spent by now.
            QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::shell);
            QVERIFY(shell()->sideMenu());
        } else {
            QTRY_VERIFY(showsLogin());
            QVERIFY(!QelAppAuth::instance().isAuthorized());
        }
    }

    // Two refreshes in flight: the newer one's answer decides, even when the older one's
    // arrives later (here a success that would otherwise replace the error view).
    void onlyTheNewestRefreshDecides() {
        signInWithAFailingFirstLoad(QStringLiteral("newest"));
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::error);

        devserver::ScriptedResponse slowSuccess;
        slowSuccess.routeAnswers = true;
        slowSuccess.headerDelayMs = 600;
        // Answers are taken in the order they were queued: the first refresh gets the success held
        // back for 600 ms, the second and the third get a failure at once.
        _server.script("/user/service", slowSuccess);
        _server.script("/user/service", serviceFailure());
        _server.script("/user/service", serviceFailure());
        QelLogCapture http("tarvo.http");
        _diag->clear();
        // Counts the failed loads logged since the clear above, so the failure of the first
        // sign-in is not included.
        const auto failures = [this] {
            return _diag->lines().filter(QStringLiteral("userService failed")).size();
        };
        // Requests made while signing in are already on the server's list, so the first refresh is
        // recognised by the count rising by one. Without that wait the second refresh might arrive
        // first and take the slow success.
        const size_t asked = _server.requestsTo("/user/service").size();
        shell()->refresh();
        // The stand-in answers in the order requests arrive.
        QTRY_COMPARE(_server.requestsTo("/user/service").size(), asked + 1);
        shell()->refresh();
        QTRY_COMPARE(failures(), 1);
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::error);
        // The older answer arrives; one more refresh, a whole round trip, ends after it.
        QTRY_VERIFY(
            !http.lines().filter(QRegularExpression("response: 200 .*/user/service")).isEmpty());
        // The late success has arrived but may not have been handled yet. By the time this third
        // refresh has failed, and the count is 2, it would have replaced the error view if it
        // still counted.
        shell()->refresh();
        QTRY_COMPARE(failures(), 2);
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::error);
        QVERIFY(!shell()->sideMenu());
    }

    // On a shared computer the next person must not find the account open: the user is signed
    // out, and told that the saved session is still there.
    void refusedSessionRemovalIsToldAfterSignOut() {
        // Set while the user is signed in, so a session is already in the store and the sign-out
        // below runs into the refusal. cleanup() clears it again.
        _store->refuseRemoval = QStringLiteral("The keyring is locked");
        QWidget* card = openLogoutDialog();
        QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("logoutConfirm")),
                          Qt::LeftButton);
        QTRY_VERIFY(showsLogin());
        QVERIFY(!QelAppAuth::instance().isAuthorized());
        QLabel* told = nullptr;
        QTRY_VERIFY((told = _window->findChild<QLabel*>(QStringLiteral("qelDialogText"))) &&
                    told->isVisible());
        // The Russian sentence alone; the store's own words go to the diagnostic log.
        QCOMPARE(told->text(), qelTr(QStringLiteral("sessionNotRemoved")));
        QVERIFY(!_diag->lines().filter(QStringLiteral("The keyring is locked")).isEmpty());
        QelTestSupport::saveScreenshot(_window.get(), QStringLiteral("session_not_removed"));
        auto* close = _window->findChild<QPushButton*>(QStringLiteral("sessionNotRemovedClose"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        // The dialog has to be gone before the test ends: the window is shared, and
        // openLogoutDialog takes whatever is topmost for its own card.
        QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
    }

    // A desktop with no secure store: nothing was kept, so signing out has nothing to remove
    // and nothing to tell.
    void signOutWithoutASecureStoreTellsNothing() {
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        // Must be set between the two sign-ins. The user from init() was signed in with a working
        // store; only a sign-in made after this line leaves nothing to remove.
        _store->unavailable = QStringLiteral("Unknown error");
        signInVerified();
        QSignalSpy told(&QelAppAuth::instance(), &QelAppAuth::sessionNotRemoved);
        QWidget* card = openLogoutDialog();
        QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("logoutConfirm")),
                          Qt::LeftButton);
        QTRY_VERIFY(showsLogin());
        QVERIFY(!QelAppAuth::instance().isAuthorized());
        // The store answers at once, so a refusal would have been told by now.
        QCOMPARE(told.size(), 0);
        QTRY_VERIFY(!QelLauncher::topmost(_window.get()));
        QVERIFY(!_window->findChild<QWidget*>(QStringLiteral("sessionNotRemovedClose")));
    }

    // The identity service cannot be reached for a token: the error view shows its Russian
    // sentence, without the "[firebase_auth/…]" code.
    void identityFailureShowsTheSentenceOnly() {
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // error is therefore delivered to whoever awaits the task, as from a real provider, and
        // not thrown by the call itself.
        QelTokenProvider::set([]() -> QCoro::Task<std::optional<QString>> {
            throw QelFirebaseAuthError::networkFailure();
            co_return std::nullopt;
        });
        signInUntil(QStringLiteral("no-identity"), QelDesktopApp::Shown::error);
        if (QTest::currentTestFailed())
            return;
        QLabel* text = errorText();
        QVERIFY(text);
        // Full equality, not contains(), so a code in front of the sentence would fail the test.
        QCOMPARE(text->text(), QelFirebaseAuthError::networkFailure().message());
    }

    // A backend that refuses every token: the token is renewed once per request, then the
    // error view says so and waits for the user. The renewal is no user change, so nothing
    // asks again by itself.
    void refusedTokensEndInTheErrorView() {
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        // Renewals are counted from the lines of this log category, so its info level is switched
        // on before the sign-in.
        QLoggingCategory::setFilterRules(QStringLiteral("tarvo.http.info=true"));
        const QelLogCapture http("tarvo.http");
        // Gives the backend requests as first, taken from the server, and the token renewals as
        // second, taken from the log. Both grow through the test, so later checks compare them
        // with earlier values.
        const auto counts = [&] {
            const auto renewals = http.lines().filter(QStringLiteral("securetoken")).size();
            return std::pair<size_t, qsizetype>(_server.requestsTo("/user/service").size(),
                                                renewals);
        };
        _server.refuseEveryToken = true;
        // Drops the requests of the user from init(), so that the count starts at zero for this
        // sign-in.
        _server.clearRequests();
        signInUntil(QStringLiteral("refused"), QelDesktopApp::Shown::error);
        if (QTest::currentTestFailed())
            return;
        // Time enough for a loop to show itself (it went round every few milliseconds).
        QTest::qWait(1000);
        auto [requests, renewals] = counts();
        // One load costs two requests and one renewal: refused, renewed, refused again. The limits
        // of 3 and 2 leave room for one more of each, while a loop would pass them many times over
        // within the second.
        QVERIFY2(requests <= 3 && renewals <= 2,
                 qPrintable(QStringLiteral("%1 backend requests, %2 token renewals")
                                .arg(requests)
                                .arg(renewals)));
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::error);
        QLabel* text = errorText();
        QCOMPARE(text->text(), qelTr(QStringLiteral("sessionRefused")));
        QVERIFY(text->text() != QStringLiteral("sessionRefused")); // from the catalogue
        auto* logout = shell()->findChild<QPushButton*>(QStringLiteral("desktopErrorLogout"));
        auto* retry = shell()->findChild<QPushButton*>(QStringLiteral("desktopErrorRetry"));
        QVERIFY(logout && logout->isVisible() && retry && retry->isVisible());
        QCOMPARE(logout->text(), QStringLiteral("Выйти"));
        QCOMPARE(retry->text(), QStringLiteral("Повторить"));

        // Повторить: one more round, and again no more.
        QTest::mouseClick(retry, Qt::LeftButton);
        // The old error view is still on show right after the click, so a new request is awaited
        // first. Otherwise the next check would pass on the earlier round.
        QTRY_VERIFY(counts().first > requests);
        QTRY_COMPARE(shell()->shown(), QelDesktopApp::Shown::error);
        QTest::qWait(500);
        const auto [after, renewedAfter] = counts();
        // From 2 requests and 1 renewal, say, the retry may lead to at most 4 and 2: a single
        // round, with no repeats of its own.
        QVERIFY2(after <= requests + 2 && renewedAfter <= renewals + 1,
                 qPrintable(QStringLiteral("%1 backend requests, %2 token renewals")
                                .arg(after)
                                .arg(renewedAfter)));
        QCOMPARE(shell()->shown(), QelDesktopApp::Shown::error);
    }

    // Three pages at two widths make six pictures, named for example shell_chat_open and
    // shell_guide_compact. At 600 the test width > 600 is false, which matches the menu's own
    // switch.
    void screenshotsOfEveryPageInBothMenuModes() {
        const struct {
            const char* item;
            const char* name;
        } pages[] = {
            {"menuItemChat", "chat"}, {"menuItemBilling", "billing"}, {"menuItemGuide", "guide"}};
        for (int width : {1280, 600}) {
            resizeWindow(width);
            // Waits for the menu's final width, so that no picture shows it part of the way.
            QTRY_COMPARE(shell()->sideMenu()->width(),
                         width > 600 ? AppSideMenu::kOpenWidth : AppSideMenu::kCompactWidth);
            for (const auto& page : pages) {
                QTest::mouseClick(item(page.item), Qt::LeftButton);
                QTRY_VERIFY(item(page.item)->isSelected());
                // Selection can change before the page has been painted; the short pause lets its
                // content appear in the picture.
                QTest::qWait(100);
                QelTestSupport::saveScreenshot(
                    _window.get(),
                    QStringLiteral("shell_%1_%2")
                        .arg(QLatin1String(page.name),
                             width > 600 ? QStringLiteral("open") : QStringLiteral("compact")));
            }
        }
    }
};

// Creates the QApplication that widgets need and runs the private slots in the order they are
// declared. The moc output is included below it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestDesktopApp)
#include "tst_desktop_app.moc"
