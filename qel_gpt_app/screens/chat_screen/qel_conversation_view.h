#pragma once

#include "qel_app_utils/utils/qel_latest_request.h"
#include "qel_gpt_app/widgets/qel_find_bar.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;
class QScrollArea;
class QTimer;
class QToolButton;
class QelChatMessageWidget;
class QelChatSession;
class QelChatWelcomeMessage;
class QelLayoutCache;
class QelMessageColumn;
class QelMessageDelegate;

// The conversation shown: its messages in a virtual column over the session's message model
// (the welcome text while there are none), the answer streaming in after them, and the one
// rule of following the end: the view keeps to the end as messages come and the answer grows,
// until the user scrolls away; a button then takes it back. Find and search hits are revealed
// here, and kept in place while heights measured late move the messages around them.
class QelConversationView : public QWidget {
    Q_OBJECT
public:
    // Both outlive the view.
    QelConversationView(QelChatSession* session, QelLayoutCache* layouts,
                        QWidget* parent = nullptr);
    ~QelConversationView() override;

    static constexpr int maxContentWidth = 800;

    QelMessageColumn* column() const { return _column; }
    QScrollArea* scrollArea() const { return _scroll; }
    // The answer streaming in, while it is shown.
    QelChatMessageWidget* streamedView() const;
    // Whether a scroll to the end is waiting for its delay or running.
    bool isScrolling() const;
    bool isFollowingTheEnd() const { return _following; }
    // Shown while the view is away from the end; pressing it returns and follows again.
    QToolButton* toEndButton() const { return _toEnd; }

    // Back to the end, following it from now on (the user's own message was sent).
    void followTheEnd();
    // Scrolls the match into view (its message first, then the match within it) and marks it.
    void revealMatch(const QelFindBar::Match& match, const QString& query);
    // The mark goes; nothing is marked again.
    void clearMark();
    // The message's top into view, a little below the view's top edge.
    void scrollToMessage(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _buildColumn();
    void _buildScrolling();
    void _connectSession();
    void _showListOrWelcome();
    void _onRowsInserted(int first, int last);
    void _onModelReset();
    void _onStreamStarted();
    void _onGrew(const QString& content, bool replaced);
    QCoro::Task<> _showRendered(QPointer<QelChatMessageWidget> streamed, QString answer);
    void _scrollChat(int milliseconds);
    // The view to the end at once, however far the messages measured on the way move it.
    void _settleAtTheEnd();
    void _stopScrolling();
    void _userScrolled();
    void _showToEnd();
    void _placeToEndButton();
    // Heights measured late moved the messages: the one revealed is put back in place.
    void _keepRevealed();

    QelChatSession* _session;
    QelLayoutCache* _layouts;
    QelMessageDelegate* _delegate = nullptr;
    QelChatWelcomeMessage* _welcome = nullptr;
    QScrollArea* _scroll = nullptr;
    QelMessageColumn* _column = nullptr;
    QPropertyAnimation* _scrollAnimation = nullptr;
    QTimer* _scrollDelay = nullptr;
    int _scrollDuration = 0;
    bool _following = true;
    QToolButton* _toEnd = nullptr;
    // Cancelled once destruction begins: a layout finishing after it touches nothing.
    QelLatestRequest _tasks;
    QPointer<QelChatMessageWidget> _marked; // the message whose match is marked
    // The message scrolled to (and its match), kept in place until the user scrolls.
    struct Revealed {
        int row = -1;
        int offset = 0;      // of the view's top from the message's top
        int occurrence = -1; // -1: no match to mark
        QString query;
    };
    Revealed _revealed;
};
