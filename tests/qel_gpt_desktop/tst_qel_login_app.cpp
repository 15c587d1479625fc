#include "qel_app_utils/ui/components/qel_image.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/login_app.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_test_wait.h"
#include "tests/support/qel_url_catcher.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The sign-in screen, offscreen, against the Firebase Auth Emulator.
class TestQelLoginApp : public QObject {
    Q_OBJECT

    std::unique_ptr<QelLoginApp> _screen;
    QelUrlCatcher _urls;

    template <class T = QWidget> T* find(const QString& name) const {
        QWidget* root = _screen ? _screen->window() : nullptr;
        return root ? root->findChild<T*>(name) : nullptr;
    }
    QPushButton* button(const QString& name) const { return find<QPushButton>(name); }
    QLineEdit* field(const QString& name) const { return find<QLineEdit>(name); }

    void open(int width = 1000, int height = 720) {
        _screen = std::make_unique<QelLoginApp>();
        _screen->resize(width, height);
        _screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(_screen.get()));
    }

    void typeIn(const QString& name, const QString& text) {
        QLineEdit* f = field(name);
        f->clear();
        QTest::keyClicks(f, text);
    }

    void signInThroughForm(const QelAuthEmulator::Account& account) {
        typeIn(QStringLiteral("loginEmailField"), account.email);
        typeIn(QStringLiteral("loginPasswordField"), account.password);
        QTest::mouseClick(button(QStringLiteral("loginSignInButton")), Qt::LeftButton);
    }

    static void clickOutsideDialog(QWidget* window) {
        QWidget* scrim = window->findChild<QWidget*>(QStringLiteral("qelDialogScrim"));
        QVERIFY(scrim);
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(6, 6));
    }

    bool visible(const QString& name) const {
        QWidget* w = find(name);
        return w && w->isVisible();
    }

private slots:
    void initTestCase() {
        QEL_REQUIRE_AUTH_EMULATOR();
        QelAuthEmulator::useEmulatorSettings();
        QelCatalogue::instance().init(QelPaths::assetRoot());
        QelTheme::apply();
        QelFirebaseApp::instance().setSecureStore(std::make_shared<QelMemorySecureStore>());
        qelWait(QelFirebaseApp::instance().init());
        QelAppAuth::instance().init();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &_urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_urls, "open");
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void cleanup() {
        while (QelLauncher::closeTopmost())
            QCoreApplication::processEvents();
        _screen.reset();
        if (QelAppAuth::instance().isAuthorized())
            qelWait(QelAppAuth::instance().logout());
    }

    void layoutByWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("logoPanel");
        QTest::newRow("600: form only") << 600 << false;
        QTest::newRow("601: logo beside the form") << 601 << true;
        QTest::newRow("1200: logo beside the form") << 1200 << true;
    }
    void layoutByWidth() {
        QFETCH(int, width);
        QFETCH(bool, logoPanel);
        open(width, 720);
        QCOMPARE(visible(QStringLiteral("loginLogoPanel")), logoPanel);
        QWidget* form = find(QStringLiteral("loginActionForm"));
        // At most 400, and all of that when there is room.
        QVERIFY(form->width() <= 400);
        if (width != 601)
            QCOMPARE(form->width(), 400);
        if (logoPanel) {
            // Two halves of equal width.
            const int logo = find(QStringLiteral("loginLogoPanel"))->width();
            const int side = find(QStringLiteral("loginFormSide"))->width();
            QVERIFY2(qAbs(logo - side) <= 1,
                     qPrintable(QStringLiteral("%1 vs %2").arg(logo).arg(side)));
        }
        QVERIFY(visible(QStringLiteral("loginForm")));
        QVERIFY(!visible(QStringLiteral("verifyEmailForm")));
        QVERIFY(!visible(QStringLiteral("loginErrorBanner")));
        QCOMPARE(button(QStringLiteral("loginSignInButton"))->text(), qelTr("signin"));
        QCOMPARE(field(QStringLiteral("loginEmailField"))->placeholderText(), qelTr("email"));
        QCOMPARE(field(QStringLiteral("loginPasswordField"))->placeholderText(),
                 qelTr("password"));
        QCOMPARE(field(QStringLiteral("loginPasswordField"))->echoMode(), QLineEdit::Password);
        if (logoPanel) {
            auto* logo = find<QelImage>(QString());
            QVERIFY(logo);
            QCOMPARE(logo->boxWidth(), 200);
            QTRY_VERIFY(logo->shown() != QelImage::Shown::pending);
            QCOMPARE(logo->shown(), QelImage::Shown::svg);
            QCoreApplication::processEvents(); // lay the picture out before the screenshot
        }
        if (width == 600 || width == 1200)
            QelTestSupport::saveScreenshot(_screen.get(), width == 600 ? "login_sign_in_narrow"
                                                                       : "login_sign_in_wide");
    }

    void emptyFieldsAreRequired() {
        open();
        QVERIFY(!visible(QStringLiteral("loginEmailFieldError")));
        QTest::mouseClick(button(QStringLiteral("loginSignInButton")), Qt::LeftButton);
        QVERIFY(visible(QStringLiteral("loginEmailFieldError")));
        QVERIFY(visible(QStringLiteral("loginPasswordFieldError")));
        QCOMPARE(find<QLabel>(QStringLiteral("loginEmailFieldError"))->text(), qelTr("required"));
        QVERIFY(!_screen->isLoading());
        // Typing clears the check of that field only.
        QTest::keyClicks(field(QStringLiteral("loginEmailField")), "a@b.c");
        QVERIFY(!visible(QStringLiteral("loginEmailFieldError")));
        QVERIFY(visible(QStringLiteral("loginPasswordFieldError")));
        QTest::mouseClick(button(QStringLiteral("loginSignInButton")), Qt::LeftButton);
        QVERIFY(!_screen->isLoading());
        QVERIFY(!QelAppAuth::instance().isAuthorized());
    }

    void refusedSignInShowsTheBanner() {
        open();
        auto account = QelAuthEmulator::createUser(QStringLiteral("banner"));
        account.password += QStringLiteral("-wrong");
        signInThroughForm(account);
        // Loading at once: the button is disabled while the request runs.
        QVERIFY(_screen->isLoading());
        QVERIFY(!button(QStringLiteral("loginSignInButton"))->isEnabled());
        QVERIFY(button(QStringLiteral("loginForgotPasswordButton"))->isEnabled());
        QTRY_VERIFY(!_screen->isLoading());
        QVERIFY(button(QStringLiteral("loginSignInButton"))->isEnabled());
        const QString message = QStringLiteral("Неверный адрес электронной почты или пароль.");
        QCOMPARE(_screen->errorText(), message);
        QVERIFY(visible(QStringLiteral("loginErrorBanner")));
        auto* text = find<QLabel>(QStringLiteral("loginErrorText"));
        QCOMPARE(text->text(), message);
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        QelTestSupport::saveScreenshot(_screen.get(), "login_error_banner");

        QPushButton* dismiss = button(QStringLiteral("loginDismissButton"));
        QCOMPARE(dismiss->text(), qelTr("dismiss"));
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QVERIFY(_screen->errorText().isEmpty());
        QVERIFY(!visible(QStringLiteral("loginErrorBanner")));
        // The next refusal brings it back.
        QTest::mouseClick(button(QStringLiteral("loginSignInButton")), Qt::LeftButton);
        QTRY_VERIFY(visible(QStringLiteral("loginErrorBanner")));
    }

    void fieldsAreSentAsTyped() {
        open();
        auto account = QelAuthEmulator::createUser(QStringLiteral("spaces"));
        // A password with spaces at both ends only works when sent unchanged.
        QelAuthEmulator::Account spaced = account;
        spaced.password = QStringLiteral("  spaced password  ");
        QelAuthEmulator::update(account.uid, {{"password", spaced.password.toStdString()}});
        signInThroughForm(spaced);
        QTRY_VERIFY(QelAppAuth::instance().isAuthorized());
        QVERIFY(_screen->errorText().isEmpty());
    }

    // The process-wide flag makes the order matter: the first sending is in here.
    void verificationFormSendsThenContinues() {
        open();
        const auto account = QelAuthEmulator::createUser(QStringLiteral("verify"));
        signInThroughForm(account);
        QTRY_VERIFY(visible(QStringLiteral("verifyEmailForm")));
        QVERIFY(!visible(QStringLiteral("loginForm")));
        QVERIFY(!QelLoginApp::emailVerificationSent());
        QPushButton* action = button(QStringLiteral("verifyEmailButton"));
        QCOMPARE(action->text(), qelTr("sendEmailVerification"));
        QCOMPARE(find<QelTextLabel>(QStringLiteral("verifyEmailText"))->text(),
                 qelTr("emailVerificationActions"));
        QCOMPARE(button(QStringLiteral("verifyLogoutButton"))->text(), qelTr("logout"));
        QelTestSupport::saveScreenshot(_screen.get(), "login_verification_form");

        QTest::mouseClick(action, Qt::LeftButton);
        QVERIFY(!action->isEnabled());
        QTRY_COMPARE(action->text(), QStringLiteral("continue"));
        QVERIFY(action->isEnabled());
        QVERIFY(QelLoginApp::emailVerificationSent());
        QCOMPARE(QelAuthEmulator::oobLinks(account.email, "VERIFY_EMAIL").size(), 1);

        // Not confirmed yet: "continue" reloads and the screen stays as it is.
        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_VERIFY(action->isEnabled());
        QVERIFY(visible(QStringLiteral("verifyEmailForm")));
        QVERIFY(_screen->errorText().isEmpty());
        QCOMPARE(QelAuthEmulator::oobLinks(account.email, "VERIFY_EMAIL").size(), 1);
        QCOMPARE(action->text(), QStringLiteral("continue"));
    }

    void logoutKeepsTheTypedInputs() {
        open();
        const auto account = QelAuthEmulator::createUser(QStringLiteral("logout"));
        signInThroughForm(account);
        QTRY_VERIFY(visible(QStringLiteral("verifyEmailForm")));
        QTest::mouseClick(button(QStringLiteral("verifyLogoutButton")), Qt::LeftButton);
        QTRY_VERIFY(visible(QStringLiteral("loginForm")));
        QVERIFY(!QelAppAuth::instance().isAuthorized());
        QCOMPARE(field(QStringLiteral("loginEmailField"))->text(), account.email);
        QCOMPARE(field(QStringLiteral("loginPasswordField"))->text(), account.password);

        // Another unverified user in the same run: the button still reads "continue" and
        // reloads instead of sending.
        const auto other = QelAuthEmulator::createUser(QStringLiteral("other"));
        signInThroughForm(other);
        QTRY_VERIFY(visible(QStringLiteral("verifyEmailForm")));
        QPushButton* action = button(QStringLiteral("verifyEmailButton"));
        QCOMPARE(action->text(), QStringLiteral("continue"));
        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_VERIFY(action->isEnabled());
        QVERIFY(QelAuthEmulator::oobLinks(other.email, "VERIFY_EMAIL").isEmpty());
    }

    void passwordReset_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("emptyAfterwards");
        QTest::addColumn<bool>("closeOutside");
        QTest::addColumn<QString>("outcome"); // catalogue key, or empty: nothing sent
        QTest::newRow("typed, Send") << "user" << false << false << "paswordResetSent";
        QTest::newRow("typed, closed outside") << "user" << false << true << "paswordResetSent";
        QTest::newRow("nothing typed, closed outside") << "" << false << true << "";
        QTest::newRow("nothing typed, Send") << "" << false << false << "";
        QTest::newRow("typed then emptied, Send") << "user" << true << false << "Error resetting";
        QTest::newRow("unknown address") << "nobody" << false << false << "Error resetting";
    }
    void passwordReset() {
        QFETCH(QString, typed);
        QFETCH(bool, emptyAfterwards);
        QFETCH(bool, closeOutside);
        QFETCH(QString, outcome);
        open();
        const auto account = QelAuthEmulator::createUser(QStringLiteral("reset"));
        typeIn(QStringLiteral("loginEmailField"), QStringLiteral("not-used@tarvo.test"));
        QTest::mouseClick(button(QStringLiteral("loginForgotPasswordButton")), Qt::LeftButton);
        QTRY_VERIFY(field(QStringLiteral("resetEmailField")));
        QLineEdit* resetField = field(QStringLiteral("resetEmailField"));
        QVERIFY(resetField->text().isEmpty()); // not filled from the sign-in form
        QCOMPARE(find<QLabel>(QStringLiteral("resetPasswordText"))->text(),
                 QStringLiteral("Enter your email"));
        QCOMPARE(button(QStringLiteral("resetSendButton"))->text(), QStringLiteral("Send"));
        if (typed == QLatin1String("user"))
            QTest::keyClicks(resetField, account.email);
        else if (typed == QLatin1String("nobody"))
            QTest::keyClicks(resetField, QelAuthEmulator::uniqueEmail("nobody"));
        if (emptyAfterwards)
            while (!resetField->text().isEmpty())
                QTest::keyClick(resetField, Qt::Key_Backspace);
        if (typed == QLatin1String("user") && !closeOutside && !emptyAfterwards)
            QelTestSupport::saveScreenshot(_screen.get(), "login_reset_dialog");
        if (closeOutside)
            clickOutsideDialog(_screen.get());
        else
            QTest::mouseClick(button(QStringLiteral("resetSendButton")), Qt::LeftButton);
        QTRY_VERIFY(!field(QStringLiteral("resetEmailField")));

        if (outcome.isEmpty()) {
            QTest::qWait(300); // a request, if one were made, would have been answered
            QVERIFY(!QelLauncher::topmost(_screen.get()));
        } else {
            QTRY_VERIFY(find(QStringLiteral("resetOutcomeText")));
            QCOMPARE(find<QelTextLabel>(QStringLiteral("resetOutcomeText"))->text(),
                     qelTr(outcome));
        }
        const int sent = QelAuthEmulator::oobLinks(account.email, "PASSWORD_RESET").size();
        QCOMPARE(sent, outcome == QLatin1String("paswordResetSent") ? 1 : 0);
        // The reset shows no loading state and no banner.
        QVERIFY(!_screen->isLoading());
        QVERIFY(_screen->errorText().isEmpty());
    }

    void registrationOpensTheWebApplication() {
        open();
        auto* line = find<QLabel>(QStringLiteral("loginRegisterLine"));
        QVERIFY(line->text().contains(qelTr("registerNow")));
        emit line->linkActivated(QStringLiteral("register"));
        QTRY_VERIFY(button(QStringLiteral("registerContinueButton")));
        QelTestSupport::saveScreenshot(_screen.get(), "login_register_dialog");
        _urls.opened.clear();
        QTest::mouseClick(button(QStringLiteral("registerContinueButton")), Qt::LeftButton);
        QCOMPARE(_urls.opened, QList<QUrl>{QUrl(QelSettings::instance().webAppUrl)});
        // The dialog stays open until a click outside.
        QVERIFY(button(QStringLiteral("registerContinueButton")));
        clickOutsideDialog(_screen.get());
        QTRY_VERIFY(!button(QStringLiteral("registerContinueButton")));
        QVERIFY(visible(QStringLiteral("loginForm")));
    }
};

QTEST_MAIN(TestQelLoginApp)
#include "tst_qel_login_app.moc"
