#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// The root: for the process's life it shows the sign-in screen while nobody is signed in or
// the address is not verified, else the desktop shell with the backend base URL.
class ChatApp : public QWidget {
    Q_OBJECT
public:
    using ShellFactory = std::function<QWidget*(const QString& backendBaseUrl)>;

    explicit ChatApp(QWidget* parent = nullptr);

    // How the desktop shell is built; a plain placeholder until the shell exists.
    static void setShellFactory(ShellFactory factory);

    // The screen on show: a QelLoginApp or the shell.
    QWidget* current() const { return _current; }
    bool showsShell() const { return _showsShell; }

private:
    void _gate();
    void _show(QWidget* screen, bool shell);
    QCoro::Task<> _tellSessionNotRemoved();

    QString _backendBaseUrl;
    QPointer<QWidget> _current;
    bool _showsShell = false;
};
