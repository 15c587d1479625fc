#pragma once

#include <QWidget>

// Tells screen readers something that happened away from the focus, politely (after what they
// are reading): an object of role notification that shows itself with the text as its name.
// Qt 6.4 has no announcement event (it came with 6.8); its AT-SPI bridge drops alert events,
// while Orca reads a notification object when it starts to show, and the Windows bridges turn
// the alert event (also sent) into the system's own. Nothing is painted; it takes no room.
//
//   _announcer->announce(qelTr("msg.answerReceived"));
class QelAnnouncer : public QWidget {
    Q_OBJECT
public:
    explicit QelAnnouncer(QWidget* parent = nullptr);

    void announce(const QString& text);
    // How many times something was announced.
    int count() const { return _count; }

private:
    int _count = 0;
};
