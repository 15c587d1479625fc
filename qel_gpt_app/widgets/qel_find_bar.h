#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// Finding text in the conversation shown, as in a browser: a field, the count ("3 из 12"),
// previous and next, and a close control. It looks through the messages' texts (the display
// text of each row of the model), not their widgets, so messages out of view (without widgets)
// are found too, and counts again whenever the model changes; showing the match is left
// to the page, which hears matchChosen. Case is ignored for Cyrillic and Latin, ё is е.
// Keys in the field: Enter next, Shift+Enter previous, Esc closes.
// Object names: "qelFindBar", "qelFindField", "qelFindCount", "qelFindPrevious",
// "qelFindNext", "qelFindClose".
class QelFindBar : public QWidget {
    Q_OBJECT
public:
    struct Match {
        int message = 0;    // position in the conversation
        int occurrence = 0; // which occurrence within that message, from 0
        int start = 0;      // within the message's text
        int length = 0;
    };
    // messages: a list model of the conversation's messages, which outlives the bar.
    explicit QelFindBar(QAbstractItemModel* messages, QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QLabel* countLabel() const { return _count; }
    QToolButton* previousButton() const { return _previous; }
    QToolButton* nextButton() const { return _next; }
    QToolButton* closeButton() const { return _close; }
    QString query() const;
    const QList<Match>& matches() const { return _matches; }
    // The match shown, or -1.
    int current() const { return _current; }

    // Shows the bar with the focus in the field; a query left in it is looked for again, from
    // the message of the match shown when the bar closed.
    void open();
    // Shows the bar (the focus stays where it is) with this query, and its first match in
    // message `fromMessage` or after it.
    void open(const QString& query, int fromMessage);
    void close();
    // The conversation changed: the matches are counted again, the one shown kept if it can be.
    void refresh();
    void next();
    void previous();

signals:
    // Show this match (the page scrolls to it and marks it).
    void matchChosen(const QelFindBar::Match& match, const QString& query);
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _search(int fromMessage, bool choose);
    void _choose(int index);
    void _showCount();

    QPointer<QAbstractItemModel> _messages;
    QLineEdit* _field;
    QLabel* _count;
    QToolButton* _previous;
    QToolButton* _next;
    QToolButton* _close;
    QList<Match> _matches;
    int _current = -1;
    int _resumeFrom = 0;
    bool _quiet = false;
};
