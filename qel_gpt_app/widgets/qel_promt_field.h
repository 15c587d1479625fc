#pragma once

#include <QPointer>
#include <QTextDocument>
#include <QWidget>

#include <functional>

class QFrame;
class QPlainTextEdit;
class QToolButton;

// The prompt input: multi-line (Enter starts a new line, Ctrl+Enter sends), growing with its text
// up to a box of 300 pixels and scrolling after that, with the send button at its end. The text
// lives in the controller, which belongs to the chat screen and outlives the field.
class QelPromtField : public QWidget {
    Q_OBJECT
public:
    QelPromtField(QTextDocument* controller, std::function<void()> onSend,
                  QWidget* parent = nullptr);

    QTextDocument* controller() const { return _controller; }
    QPlainTextEdit* input() const { return _input; }
    QToolButton* sendButton() const { return _send; }

    static constexpr int maxBoxHeight = 300;

    // The prompt exactly as typed: only the breaks between lines become "\n" (no-break spaces
    // and line separators stay what they are, unlike QTextDocument::toPlainText).
    static QString promptText(const QTextDocument* controller);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* _decoration();
    void _fitHeight();
    void _setFocusedLook(bool focused);

    QPointer<QTextDocument> _controller;
    std::function<void()> _onSend;
    QFrame* _border = nullptr;
    QPlainTextEdit* _input = nullptr;
    QToolButton* _send = nullptr;
};
