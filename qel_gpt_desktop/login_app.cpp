/*
 * Builds the sign-in screen: a logo panel beside a scrolling column that shows either the login
 * form or the e-mail verification form. The widgets are made once in the constructor; afterwards
 * _rebuild() copies the loading flag, the error text and the authorisation state onto them.
 * Handlers therefore change state through _setErrorText() or toggleLoading(), while _validate()
 * alone looks after the marks on empty fields. Sign-in, password reset and verification are
 * coroutines that can outlive the screen, so they check a QPointer before touching it after a
 * wait.
 */
#include "qel_gpt_desktop/login_app.h"

#include "qel_app_utils/ui/components/qel_image.h"
#include "qel_app_utils/ui/components/qel_image_data.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_progress_indicator.h"
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// Returned by reference so that one flag can be both read and set. Being static, it outlives the
// screen: one created later in the same run still offers the step after sending.
bool& verificationSent() {
    static bool sent = false; // process-wide, never reset
    return sent;
}

constexpr int formMaxWidth = 400;

// The focused border is one pixel thicker and the padding one pixel smaller, so the text does not
// move: 1 + 12 = 2 + 11 vertically and 1 + 14 = 2 + 13 horizontally.
QString fieldStyle(const QColor& border) {
    return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 4px; "
                          "padding: 12px 14px; background: transparent; }"
                          "QLineEdit:focus { border: 2px solid %2; padding: 11px 13px; }")
        .arg(QelTheme::css(border), QelTheme::css(QelTheme::colors().primary));
}

// A full-width filled button that shows a progress indicator in place of its text.
QPushButton* filledButton(const QString& objectName, QelProgressIndicator** progress) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    button->setProperty("qelFilled", true);
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    // The layout places only the indicator; the button paints its text by itself. Whoever shows
    // the indicator must clear the text, or the two overlap, as _rebuild() does.
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    *progress = new QelProgressIndicator(22, button);
    (*progress)->setColor(QelTheme::colors().primary);
    (*progress)->hide();
    layout->addWidget(*progress, 0, Qt::AlignCenter);
    return button;
}

QPushButton* textButton(const QString& objectName, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QString QelLoginApp::AuthMode::label() const { return qelTr(QStringLiteral("signin")); }

QString QelLoginApp::AuthMode::passwordLabel() const {
    return qelTr(QStringLiteral("password"));
}

bool QelLoginApp::emailVerificationSent() { return verificationSent(); }

QelLoginApp::QelLoginApp(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qelLoginApp"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _logo = _logoPanel();
    layout->addWidget(_logo, 1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("loginFormSide"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The logo panel has the same policy and stretch, so the two halves share the width evenly
    // whatever their contents ask for. With the logo hidden this side gets all of it.
    scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("loginFormSideContent"));
    auto* centre = new QGridLayout(side);
    centre->setContentsMargins(24, 24, 24, 24);
    centre->addWidget(_actionForm(), 1, 1);
    // The empty rows above and below share the spare height and keep the form in the middle.
    centre->setRowStretch(0, 1);
    centre->setRowStretch(2, 1);
    // The column takes all the width up to its maximum; the sides take the rest.
    centre->setColumnStretch(0, 1);
    // With 600 pixels to share, the form stops at its maximum of 400 and the two sides get about
    // 100 each; with 300 the form takes nearly everything.
    centre->setColumnStretch(1, 1000);
    centre->setColumnStretch(2, 1);
    scroll->setWidget(side);
    layout->addWidget(scroll, 1);

    // Sets the first state from the width at construction; resizeEvent() repeats the test whenever
    // the size changes.
    _logo->setVisible(width() >= twoPaneMinWidth);
    // This signal is what swaps the two forms after a sign-in or logout; the handlers do not do it
    // themselves. With this object as context the connection ends together with the screen.
    connect(&QelAppAuth::instance(), &QelAppAuth::userChanged, this, [this] { _rebuild(); });
    // Must come after both halves are built, because it uses the banner, the forms and their
    // buttons without null checks.
    _rebuild();
}

QWidget* QelLoginApp::_logoPanel() {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("loginLogoPanel"));
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // Without this a plain child widget does not paint the window colour set in the palette below.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QelTheme::colors().primary);
    panel->setPalette(palette);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(appLogo.toWidget(QelTheme::colors().onPrimary, 200, 200), 0,
                      Qt::AlignCenter);
    return panel;
}

QWidget* QelLoginApp::_actionForm() {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("loginActionForm"));
    column->setMaximumWidth(formMaxWidth);
    column->setMinimumWidth(240);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    QelTextLabel* heading =
        QelText::text(QelSettings::instance().webDomain, 1, QelTextStyle::displaySmall);
    heading->setObjectName(QStringLiteral("loginHeading"));
    layout->addWidget(heading);

    layout->addWidget(_errorBanner());
    // Both forms live in the column from the start. A hidden widget takes no room in a layout, so
    // the visible one moves up into its place.
    _login = _loginForm();
    layout->addWidget(_login);
    _verify = _verifyEmailForm();
    layout->addWidget(_verify);

    auto* note = new QLabel(qelTr(QStringLiteral("completeRegostrationUsingUrl")));
    note->setObjectName(QStringLiteral("loginRegistrationNote"));
    note->setWordWrap(true);
    note->setFont(QelTheme::font(QelTextStyle::bodyMedium));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, QelTheme::colors().onSurfaceVariant);
    note->setPalette(palette);
    layout->addWidget(note);
    return column;
}

QWidget* QelLoginApp::_errorBanner() {
    _banner = new QFrame;
    _banner->setObjectName(QStringLiteral("loginErrorBanner"));
    // The selectors begin with the object name, which confines the colours to the banner and its
    // children. Renaming the object would drop the style.
    _banner->setStyleSheet(
        QStringLiteral("#loginErrorBanner { background: %1; border-radius: 12px; }"
                       "#loginErrorBanner QLabel { color: white; }"
                       "#loginErrorBanner QPushButton { color: white; background: transparent; }"
                       "#loginErrorBanner QPushButton:hover { background: rgba(255,255,255,40); }")
            .arg(QelTheme::css(QelTheme::colors().error)));
    auto* layout = new QHBoxLayout(_banner);
    layout->setContentsMargins(16, 10, 8, 10);
    _bannerText = new QLabel;
    _bannerText->setObjectName(QStringLiteral("loginErrorText"));
    _bannerText->setWordWrap(true);
    // Shows the message literally; with automatic detection, text that looks like markup would be
    // rendered as such.
    _bannerText->setTextFormat(Qt::PlainText);
    // The user can select and copy the message.
    _bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _bannerText->setFont(QelTheme::font(QelTextStyle::bodyMedium));
    layout->addWidget(_bannerText, 1);
    QPushButton* dismiss = textButton(QStringLiteral("loginDismissButton"),
                                      qelTr(QStringLiteral("dismiss")));
    // An empty text is what _rebuild() takes as "no error", so this hides the banner.
    connect(dismiss, &QPushButton::clicked, this, [this] { _setErrorText(QString()); });
    layout->addWidget(dismiss, 0, Qt::AlignVCenter);
    return _banner;
}

// Makes a field and its hidden error label, but places neither: the caller must add both to a
// layout. The label's object name is derived from the field's, so "loginEmailField" gets
// "loginEmailFieldError". Later _validate() shows or hides the label and restyles the field.
QLineEdit* QelLoginApp::_field(const QString& objectName, const QString& hint, QLabel** error) {
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    field->setStyleSheet(fieldStyle(Qt::black));
    *error = new QLabel(qelTr(QStringLiteral("required")));
    (*error)->setObjectName(objectName + QStringLiteral("Error"));
    (*error)->setFont(QelTheme::font(QelTextStyle::bodySmall));
    QPalette palette = (*error)->palette();
    palette.setColor(QPalette::WindowText, QelTheme::colors().error);
    (*error)->setPalette(palette);
    (*error)->setContentsMargins(14, 0, 0, 0);
    (*error)->hide();
    return field;
}

QWidget* QelLoginApp::_loginForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("loginForm"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    _email = _field(QStringLiteral("loginEmailField"), qelTr(QStringLiteral("email")),
                    &_emailError);
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(_email);
    layout->addWidget(_emailError);
    layout->addSpacing(10);

    _password = _field(QStringLiteral("loginPasswordField"), _mode.passwordLabel(),
                       &_passwordError);
    _password->setEchoMode(QLineEdit::Password);
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData);
    layout->addWidget(_password);
    layout->addWidget(_passwordError);
    layout->addSpacing(16);

    // Each check runs once its field has been touched.
    connect(_email, &QLineEdit::textEdited, this, [this] {
        _emailTouched = true;
        _validate();
    });
    // The textEdited signal is emitted for the user's own edits and not for setText(), so filling
    // a field from code does not count as touching it.
    connect(_password, &QLineEdit::textEdited, this, [this] {
        _passwordTouched = true;
        _validate();
    });
    // Return in the field does not pass through the button, so disabling that button would not
    // stop a second attempt.
    connect(_password, &QLineEdit::returnPressed, this, [this] {
        if (!_isLoading)
            _emailAndPassword();
    });

    _signIn = filledButton(QStringLiteral("loginSignInButton"), &_signInProgress);
    _signIn->setAccessibleName(_mode.label());
    // The returned task is dropped; the coroutine runs on and finishes by itself.
    connect(_signIn, &QPushButton::clicked, this, [this] { _emailAndPassword(); });
    layout->addWidget(_signIn);
    layout->addSpacing(4);

    QPushButton* forgot = textButton(QStringLiteral("loginForgotPasswordButton"),
                                     qelTr(QStringLiteral("forgotPassword")));
    connect(forgot, &QPushButton::clicked, this, [this] { _resetPassword(); });
    layout->addWidget(forgot, 0, Qt::AlignHCenter);

    auto* registerLine = new QLabel;
    registerLine->setObjectName(QStringLiteral("loginRegisterLine"));
    registerLine->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    registerLine->setTextFormat(Qt::RichText);
    // The label renders rich text, so both catalogue texts are escaped; a "<" or "&" in a
    // translation would otherwise be read as markup. The link target is never opened: it only
    // makes the label emit linkActivated.
    registerLine->setText(
        QStringLiteral("%1<a href=\"register\" style=\"color: %2; text-decoration: none;\">%3</a>")
            .arg(qelTr(QStringLiteral("dontHaveAccount")).toHtmlEscaped(),
                 QelTheme::css(QelTheme::colors().primary),
                 qelTr(QStringLiteral("registerNow")).toHtmlEscaped()));
    registerLine->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    registerLine->setAlignment(Qt::AlignHCenter);
    registerLine->setWordWrap(true);
    connect(registerLine, &QLabel::linkActivated, this, [this] { _toggleRegister(); });
    layout->addWidget(registerLine);
    return form;
}

QWidget* QelLoginApp::_verifyEmailForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("verifyEmailForm"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    QelTextLabel* text = QelText::text(qelTr(QStringLiteral("emailVerificationActions")), 1);
    text->setObjectName(QStringLiteral("verifyEmailText"));
    layout->addWidget(text);
    // Gets no text here, because the wording depends on whether the e-mail was already sent;
    // _rebuild() sets it.
    _verifyButton = filledButton(QStringLiteral("verifyEmailButton"), &_verifyProgress);
    connect(_verifyButton, &QPushButton::clicked, this, [this] { _emailVerificationAction(); });
    layout->addWidget(_verifyButton);
    QPushButton* logout =
        textButton(QStringLiteral("verifyLogoutButton"), qelTr(QStringLiteral("logout")));
    // Directly: no confirmation and no loading state.
    connect(logout, &QPushButton::clicked, this, [] { QelAppAuth::instance().logout(); });
    layout->addWidget(logout, 0, Qt::AlignHCenter);
    return form;
}

void QelLoginApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _logo->setVisible(width() >= twoPaneMinWidth);
}

// Brings the widgets in line with the current state. It only reads that state, so calling it again
// without a change has no further effect.
void QelLoginApp::_rebuild() {
    _banner->setVisible(!_errorText.isEmpty());
    _bannerText->setText(_errorText);

    const bool authorized = QelAppAuth::instance().isAuthorized();
    // The two conditions are opposites, so exactly one form is shown.
    _login->setVisible(!authorized);
    _verify->setVisible(authorized);

    _signIn->setEnabled(!_isLoading);
    // The text gives way to the indicator while a request runs. The accessible name stays, so a
    // screen reader can still name the button.
    _signIn->setText(_isLoading ? QString() : _mode.label());
    _signInProgress->setVisible(_isLoading);

    // Once the e-mail is sent the button reads the key "continue" itself, untranslated: that
    // word is the screen's own label. A screen reader gets the Russian word, which it can say.
    const QString verifyText = emailVerificationSent()
                                   ? QStringLiteral("continue")
                                   : qelTr(QStringLiteral("sendEmailVerification"));
    _verifyButton->setEnabled(!_isLoading);
    _verifyButton->setText(_isLoading ? QString() : verifyText);
    _verifyButton->setAccessibleName(emailVerificationSent()
                                         ? qelTr(QStringLiteral("continue"))
                                         : verifyText);
    _verifyProgress->setVisible(_isLoading);
}

// Marks and result follow different rules: only a touched field is marked as missing, but the
// result needs both to be filled. After typing just an e-mail address nothing is marked, yet this
// returns false.
bool QelLoginApp::_validate() {
    const bool emailMissing = _emailTouched && _email->text().isEmpty();
    const bool passwordMissing = _passwordTouched && _password->text().isEmpty();
    _emailError->setVisible(emailMissing);
    _passwordError->setVisible(passwordMissing);
    const QColor normal = Qt::black;
    // Set on each call, so a field that has been filled again loses its error colour.
    _email->setStyleSheet(fieldStyle(emailMissing ? QelTheme::colors().error : normal));
    _password->setStyleSheet(fieldStyle(passwordMissing ? QelTheme::colors().error : normal));
    return !_email->text().isEmpty() && !_password->text().isEmpty();
}

void QelLoginApp::_setErrorText(const QString& text) {
    _errorText = text;
    _rebuild();
}

// Flips the flag instead of setting it, so calls must come in pairs. Sign-in and verification call
// it once before their request and once after, and both return early while it is set.
void QelLoginApp::toggleLoading() {
    _isLoading = !_isLoading;
    _rebuild();
}

QCoro::Task<> QelLoginApp::_emailAndPassword() {
    // Submitting counts as touching both fields, so empty ones are marked even if the user never
    // typed in them.
    _emailTouched = _passwordTouched = true;
    if (!_validate() || _isLoading)
        co_return;
    // Becomes null when the screen is destroyed during the wait. After that no member may be used,
    // which is why each later step tests it.
    QPointer<QelLoginApp> self(this);
    toggleLoading();
    // Exactly as typed: nothing is trimmed.
    const QString email = _email->text();
    // Local copies live in the coroutine, so they stay valid and unchanged if the fields are
    // edited or destroyed while the request runs.
    const QString password = _password->text();
    try {
        co_await QelFirebaseApp::instance().auth().signInWithEmailAndPassword(email, password);
    } catch (const QelFirebaseAuthError& e) {
        // Only errors of the identity service reach the banner. This handler has to stand before
        // the general one, which would otherwise catch them too and merely log them.
        if (self)
            _setErrorText(e.message());
    } catch (const std::exception& e) {
        qCWarning(lcDiag).noquote() << "QelLoginApp login error:" << e.what();
    }
    // Outside the try block, so the form is released after success and after either kind of
    // failure.
    if (self)
        toggleLoading();
}

// Runs in three steps: a dialog collects the address, the request is sent, and a second dialog
// tells the outcome. The loading state is not used here.
QCoro::Task<> QelLoginApp::_resetPassword() {
    QPointer<QelLoginApp> self(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("resetPasswordContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // This dialog's two texts are the service's own fixed English ones, not catalogue entries:
    // its users' instructions name them as they stand.
    auto* text = new QLabel(QStringLiteral("Enter your email"));
    text->setObjectName(QStringLiteral("resetPasswordText"));
    text->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    layout->addWidget(text);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("resetEmailField"));
    field->setAccessibleName(qelTr(QStringLiteral("a11y.resetEmail")));
    field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    field->setMinimumWidth(280);
    layout->addWidget(field);
    auto* send = textButton(QStringLiteral("resetSendButton"), QStringLiteral("Send"));
    send->setAccessibleName(qelTr(QStringLiteral("a11y.resetSend")));
    send->setDefault(true);
    connect(send, &QPushButton::clicked, send, [send] { QelLauncher::close(send, true); });
    layout->addWidget(send, 0, Qt::AlignRight);

    // Each change replaces the typed address; untouched means nothing to send.
    auto typed = std::make_shared<std::optional<QString>>();
    // The lambda and the coroutine share the value, so it can still be read once the dialog and
    // its field are gone. Typing a letter and deleting it leaves an empty string, which differs
    // from the unset value of an untouched field.
    connect(field, &QLineEdit::textEdited, field, [typed](const QString& t) { *typed = t; });
    field->setFocus();
    // The dialog's result is not looked at; whether anything was typed decides if the request is
    // made.
    co_await QelLauncher::widgetDialog(this, content);
    if (!self || !*typed)
        co_return;

    // Carries the outcome out of the try block, so one piece of code below can report both cases.
    bool sent = false;
    try {
        co_await QelFirebaseApp::instance().auth().sendPasswordResetEmail(**typed);
        sent = true;
    } catch (const std::exception& e) {
        // The reason goes to the log only; the user sees the general failure text.
        qCInfo(lcDiag).noquote() << "QelLoginApp password reset failed:" << e.what();
    }
    if (!self)
        co_return;
    // The keys are spelt as the catalogue has them (misspellings included): the catalogue is
    // shared with the service's other clients, so its keys are not renamed.
    QelTextLabel* outcome = QelText::text(
        qelTr(sent ? QStringLiteral("paswordResetSent") : QStringLiteral("Error resetting")), 3);
    outcome->setObjectName(QStringLiteral("resetOutcomeText"));
    // Not awaited: nothing is left to do here once this dialog closes.
    QelLauncher::widgetDialog(this, outcome); // closes by a click outside
}

// Shows a dialog that leads to registration in the browser; no state of the screen changes, and
// nothing touches the screen after the wait, so no QPointer is needed.
QCoro::Task<> QelLoginApp::_toggleRegister() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("registerContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    // Keeps the content from being made smaller than its text and button need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    QelTextLabel* text = QelText::text(qelTr(QStringLiteral("completeRegostrationUsingUrl")), 6,
                                       QelTextStyle::bodyLarge);
    text->setObjectName(QStringLiteral("registerText"));
    layout->addWidget(text);
    auto* open = new QPushButton;
    open->setObjectName(QStringLiteral("registerContinueButton"));
    open->setProperty("qelFilled", true);
    open->setCursor(Qt::PointingHandCursor);
    open->setAccessibleName(qelTr(QStringLiteral("continue")));
    open->setDefault(true);
    open->setMinimumHeight(40);
    auto* openLayout = new QHBoxLayout(open);
    openLayout->setContentsMargins(24, 0, 24, 0);
    QelTextLabel* openText = QelText::text(qelTr(QStringLiteral("continue")), 1,
                                           QelTextStyle::labelLarge);
    openText->setColor(QelTheme::colors().onPrimary);
    // Clicks on the label must fall through to the button beneath it, which otherwise would react
    // only around the text.
    openText->setAttribute(Qt::WA_TransparentForMouseEvents);
    openLayout->addWidget(openText, 0, Qt::AlignCenter);
    // The button has no text of its own to measure, so its width is taken from the label plus the
    // two side margins of 24: a label 90 pixels wide gives 138.
    open->setMinimumWidth(openText->sizeHint().width() + 48);
    // The dialog stays open; whether the browser opened is not looked at.
    connect(open, &QPushButton::clicked, open,
            [] { QDesktopServices::openUrl(QUrl(QelSettings::instance().webAppUrl)); });
    layout->addWidget(open, 0, Qt::AlignHCenter);
    co_await QelLauncher::widgetDialog(this, content);
}

// One button serves two steps. The first click sends the e-mail; once that has succeeded, later
// clicks reload the user, so that a verification done in the browser can be noticed.
QCoro::Task<> QelLoginApp::_emailVerificationAction() {
    if (_isLoading)
        co_return;
    QPointer<QelLoginApp> self(this);
    toggleLoading();
    try {
        if (verificationSent()) {
            co_await QelAppAuth::instance().reload();
        } else {
            co_await QelAppAuth::instance().sendEmailVerification();
            // Set only after the request succeeded, so a failed one leaves the button offering to
            // send again. It uses no member and therefore needs no check that the screen still
            // exists.
            verificationSent() = true;
        }
    } catch (const std::exception& e) {
        // The text form: "no session", or the identity service's code and message.
        if (self)
            _setErrorText(QString::fromUtf8(e.what()));
    }
    // Besides ending the loading state this runs _rebuild(), which gives the button its new
    // wording after a successful send.
    if (self)
        toggleLoading();
}
