#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/widgets/qel_service_data.h"

// The chat feature's gate: asks for the key and host when the binding has no key, and shows a
// new chat screen otherwise. It follows the QelServiceData above it.
class QelApiGateScreen : public QWidget {
    Q_OBJECT
public:
    explicit QelApiGateScreen(QWidget* parent = nullptr);

    QLineEdit* hostInput() const { return _host; }
    QLineEdit* keyInput() const { return _key; }
    QelChatScreen* chatScreen() const { return _chat; }
    bool showsKeyForm() const { return _form && _form->isVisibleTo(this); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _dependenciesChanged();
    QWidget* _apiKeyRequired();
    QWidget* _apiKeyPresent();
    QWidget* _input(QLineEdit* input, QLabel* error);
    bool _validate();
    void _submitServiceKey();
    void _show(QWidget* child);

    QPointer<QelServiceData> _holder;
    QLineEdit* _host;
    QLineEdit* _key;
    QLabel* _hostError;
    QLabel* _keyError;
    QPointer<QWidget> _form;
    QPointer<QelChatScreen> _chat;
    QPointer<QWidget> _shown;
};
