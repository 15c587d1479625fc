#pragma once

#include "qel_gpt_app/records/qel_chat_message.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

class QelMarkdownView;
class QelStreamText;

// One message: the author line (icon and name) and the text, selectable with the usual copy
// and select-all menu, with a row of controls under it (copy, then the given ones). A finished
// answer of the model is rendered as Markdown, the user's own text is shown as typed. A view
// without controls is the answer still streaming in: plain text that can grow at the end
// cheaply.
class QelChatMessageWidget : public QWidget {
    Q_OBJECT
public:
    // Texts laid out through the given cache (a long one on a worker thread), which belongs to
    // whoever shows the messages (the chat screen); without one, all is laid out here through
    // QelLayoutCache::shared().
    QelChatMessageWidget(QelLayoutCache* layouts, QelChatMessage message, bool showControls,
                         QList<QWidget*> controls = {}, QWidget* parent = nullptr);
    QelChatMessageWidget(QelChatMessage message, bool showControls, QList<QWidget*> controls = {},
                         QWidget* parent = nullptr);

    const QelChatMessage& message() const { return _message; }
    // The name shown for the author of a message of this role.
    static QString authorOf(QelChatRole role);
    // The text of a message as readers are given it: an answer as rendered, without its
    // Markdown signs; the user's own text as written.
    static QString readableText(const QelChatMessage& message);
    bool showControls() const { return _showControls; }
    // The text of the message as it came (for the streaming view, the text so far).
    QString text() const;

    // Streaming view only: the answer so far grows or is replaced.
    void appendText(const QString& text);
    void replaceText(const QString& text);

    QToolButton* copyButton() const { return _copyButton; }
    // The rendered answer, or null while the view shows a user's message (as typed).
    QelMarkdownView* markdownView() const;

    // Marks occurrence `occurrence` of `query` in the text shown (the rendered answer or the
    // plain text; the last one when there are fewer) and returns where it lies in this view.
    // A null rectangle: the text shown does not hold the query.
    QRect showMatch(const QString& query, int occurrence);
    // Takes the mark (or selection) away.
    void clearMark();
    // The text marked or selected now.
    QString markedText() const;

    // A view with controls shows another message (a list reuses its views while scrolling).
    void setMessage(const QelChatMessage& message);
    // The controls, among those given, that show the message's state: its "in context" switch
    // (a check box to readers) and the note that its answer was cut off.
    void setStateControls(QPushButton* inContext, QWidget* cutOffNote);
    // Shows that state for the message shown now.
    void showState(bool inContext, bool cutOff);
    // The height this view would have at the given width showing the given message, from a
    // text layout alone, made through this view's cache: the view's own text is not touched.
    int heightFor(const QelChatMessage& message, int width) const;
    // A guess of that height from the text's length, without laying anything out.
    int estimatedHeightFor(const QelChatMessage& message, int width) const;
    // Lays out an answer for a view of the given width on a worker thread, into `layouts`: the
    // view given that cache that shows it next is then measured and drawn at no cost.
    static QCoro::Task<> prepareAnswer(QelLayoutCache* layouts, const QString& text, int width);

private:
    void build(QelLayoutCache* layouts, const QList<QWidget*>& controls);
    QWidget* _icon();
    QWidget* _messageControls(const QList<QWidget*>& controls);
    void _showRole();
    void _showText();
    bool _rendered() const;
    int _chromeHeight(int width) const;

    QLabel* _iconLabel = nullptr;
    QLabel* _name = nullptr;
    mutable int _chrome = -1; // everything but the text, in height
    mutable int _lineHeight = -1;
    mutable int _charWidth = 1;

    QelChatMessage _message;
    bool _showControls;
    QPointer<QPushButton> _inContextToggle;
    QPointer<QWidget> _cutOffNote;
    QelMarkdownView* _textView = nullptr; // a view with controls: the message's text
    class QVBoxLayout* _bodyColumn = nullptr;
    QelStreamText* _streamText = nullptr;
    QToolButton* _copyButton = nullptr;
};
