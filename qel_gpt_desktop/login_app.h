#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QelProgressIndicator;
class QelTextLabel;

// The sign-in screen: the sign-in form while nobody is signed in, the verification form while
// the signed-in user's address is not verified; password reset and a pointer to registration
// in the web application.
class QelLoginApp : public QWidget {
    Q_OBJECT
public:
    // The screen's mode; only sign-in exists.
    class AuthMode {
    public:
        static AuthMode login() { return AuthMode(); }
        QString label() const;
        QString passwordLabel() const;
    };

    explicit QelLoginApp(QWidget* parent = nullptr);

    const QString& errorText() const { return _errorText; }
    bool isLoading() const { return _isLoading; }
    AuthMode mode() const { return _mode; }
    // Set after the first successful sending of the verification e-mail; never reset.
    static bool emailVerificationSent();

    // Widths above this show the logo panel beside the form.
    static constexpr int twoPaneMinWidth = 601;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _logoPanel();
    QWidget* _actionForm();
    QWidget* _errorBanner();
    QWidget* _loginForm();
    QWidget* _verifyEmailForm();
    QLineEdit* _field(const QString& objectName, const QString& hint, QLabel** error);

    void _rebuild();
    void _setErrorText(const QString& text);
    void toggleLoading();
    bool _validate();

    QCoro::Task<> _emailAndPassword();
    QCoro::Task<> _resetPassword();
    QCoro::Task<> _toggleRegister();
    QCoro::Task<> _emailVerificationAction();

    AuthMode _mode = AuthMode::login();
    QString _errorText;
    bool _isLoading = false;
    bool _emailTouched = false;
    bool _passwordTouched = false;

    QWidget* _logo = nullptr;
    QWidget* _banner = nullptr;
    QLabel* _bannerText = nullptr;
    QWidget* _login = nullptr;
    QLineEdit* _email = nullptr;
    QLabel* _emailError = nullptr;
    QLineEdit* _password = nullptr;
    QLabel* _passwordError = nullptr;
    QPushButton* _signIn = nullptr;
    QelProgressIndicator* _signInProgress = nullptr;
    QWidget* _verify = nullptr;
    QPushButton* _verifyButton = nullptr;
    QelProgressIndicator* _verifyProgress = nullptr;
};
