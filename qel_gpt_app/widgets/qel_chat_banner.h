#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

// A strip at the top of the chat with one message, an optional action ("Отменить") and a close
// control. It reports the action and closes itself; the owner decides what each means.
// Object names: "qelChatBanner", "qelChatBannerText", "qelChatBannerAction",
// "qelChatBannerClose".
class QelChatBanner : public QFrame {
    Q_OBJECT
public:
    explicit QelChatBanner(const QString& text, const QString& action = {},
                           QWidget* parent = nullptr);

    QString text() const;
    QPushButton* actionButton() const { return _action; }
    QToolButton* closeButton() const { return _close; }

signals:
    void actionTriggered();
    void closed();

private:
    QLabel* _text;
    QPushButton* _action = nullptr;
    QToolButton* _close;
};
