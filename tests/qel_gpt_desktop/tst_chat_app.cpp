/*
 * Runs the application's start-up once, then signs users in and out and checks which screen the
 * root widget shows. The tests share one window and one process-wide sign-in state, so cleanup()
 * signs out and waits for the sign-in screen before the next test begins. The shell is a plain
 * placeholder known by its object name, and a shell factory set by a test has to give its widget
 * that same name for showsShell() to see it.
 */
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/login_app.h"
#include "qel_gpt_desktop/main.h"
#include "qel_gpt_desktop/module_api.h"
#include "qel_gpt_desktop/root_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_test_wait.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

// Start-up and the root gate against the Firebase Auth Emulator.
class TestChatApp : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    TarvoHost _host;
    QList<QString> _shellUrls;

    ChatApp* root() const { return _window->findChild<ChatApp*>(); }
    bool showsLogin() const { return qobject_cast<QelLoginApp*>(root()->current()) != nullptr; }
    bool showsShell() const {
        return root()->current() &&
               root()->current()->objectName() == QLatin1String("desktopShellPlaceholder");
    }
    static QelFirebaseAuth& auth() { return QelFirebaseApp::instance().auth(); }
    static void signIn(const QelAuthEmulator::Account& a) {
        qelWait(auth().signInWithEmailAndPassword(a.email, a.password));
    }

private slots:
    void initTestCase() {
        QEL_REQUIRE_AUTH_EMULATOR();
        // The store is set before start-up runs, so that start-up already finds the in-memory one.
        QelFirebaseApp::instance().setSecureStore(std::make_shared<QelMemorySecureStore>());
        _window = std::make_unique<QWidget>();
        _window->resize(1000, 700);
        _host.window = _window.get();
        // The whole start-up, as the host runs it.
        qelWait(QelMain::main(&_host));
        QVERIFY(!root()->showsShell());
        // The shell's own behaviour is tested elsewhere; here a plain stand-in tells the outcome.
        ChatApp::setShellFactory(nullptr);
        _window->show();
        QVERIFY(root());
        QVERIFY(QelFirebaseApp::instance().isInitialized());
    }

    void cleanup() {
        if (QelAppAuth::instance().isAuthorized())
            qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
    }

    void noUserShowsSignIn() {
        QVERIFY(!QelAppAuth::instance().isAuthorized());
        QVERIFY(showsLogin());
        // The helper above looks at the widget on show, while this asks ChatApp itself; both have
        // to agree.
        QVERIFY(!root()->showsShell());
    }

    void unverifiedUserStaysOnSignInThenReloadOpensTheShell() {
        // A QPointer becomes null when its widget is destroyed, so the last check can prove that
        // the old screen is gone, not just hidden.
        QPointer<QWidget> login = root()->current();
        const auto account = QelAuthEmulator::createUser(QStringLiteral("gate"));
        signIn(account);
        QCOMPARE(root()->current(), login.data()); // same outcome: the same screen
        QTRY_VERIFY(login->findChild<QWidget*>("verifyEmailForm")->isVisible());

        qelWait(QelAppAuth::instance().sendEmailVerification());
        QVERIFY(QelAuthEmulator::verifyThroughEmail(account.email));
        // The address is confirmed on the server, and the signed-in user held by the application
        // learns of it only through a reload. That reload alone has to open the shell, without a
        // new sign-in.
        qelWait(QelAppAuth::instance().reload());
        QTRY_VERIFY(showsShell());
        QTRY_VERIFY(!login); // the sign-in screen is discarded
    }

    void verifiedSignInOpensTheShellAndSignOutLeavesIt() {
        signIn(QelAuthEmulator::createUser(QStringLiteral("verified"), true));
        QTRY_VERIFY(showsShell());
        QPointer<QWidget> shell = root()->current();
        // A refreshed user with the same outcome keeps the shell.
        qelWait(QelAppAuth::instance().reload());
        QCOMPARE(root()->current(), shell.data());
        qelWait(QelAppAuth::instance().logout());
        QTRY_VERIFY(showsLogin());
        QTRY_VERIFY(!shell);
    }

    void shellFactoryGetsTheBackendBaseUrl() {
        // The factory is static and the lambda captures this test object, so it is taken out again
        // at the end. The list of addresses also counts the calls: one sign-in has to create
        // exactly one shell.
        ChatApp::setShellFactory([this](const QString& url) {
            _shellUrls.append(url);
            auto* w = new QWidget;
            w->setObjectName(QStringLiteral("desktopShellPlaceholder"));
            return w;
        });
        signIn(QelAuthEmulator::createUser(QStringLiteral("factory"), true));
        QTRY_VERIFY(showsShell());
        QCOMPARE(_shellUrls, QList<QString>{QelSettings::instance().backendBaseUrl});
        ChatApp::setShellFactory(nullptr);
    }

    void backendClientGetsTheIdToken() {
        QCOMPARE(qelWait(QelTokenProvider::token()), std::nullopt);
        signIn(QelAuthEmulator::createUser(QStringLiteral("provider"), true));
        const auto token = qelWait(QelTokenProvider::token());
        // Checked before the comparison, because two missing tokens would also compare equal.
        QVERIFY(token);
        QCOMPARE(token, qelWait(QelAppAuth::instance().authToken()));
    }
};

QTEST_MAIN(TestChatApp)
#include "tst_chat_app.moc"
