#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QVBoxLayout;

// Base of the billing views that ask the backend at every build: one body at a time (progress,
// error box or content), replaced when the newest answer arrives. The parts the views share
// (progress, error box, cards) are built here so the tabs look alike.
class QelBillingView : public QWidget {
    Q_OBJECT
public:
    explicit QelBillingView(QWidget* parent = nullptr);

    // The body on show: progress ("billingProgress"), error box ("billingError") or content.
    QWidget* body() const { return _body; }

    // A busy indicator centred in its space.
    static QWidget* progress();
    // "Billing Error: " and the description, centred, in the error colour.
    static QWidget* errorBox(const QString& description);
    // A Material card named name; colour defaults to the theme's card colour.
    static QFrame* card(const QString& name, const QColor& color);
    static QFrame* card(const QString& name);

    // A view inside a dialog whose content changed size: the dialog's scrolling body does not
    // pass size changes up on its own, so tell it.
    static void contentSizeChanged(QWidget* inside);

protected:
    // Replaces the body on show (deleting the old one).
    void setBody(QWidget* body);
    // A new request serial; an answer whose serial is no longer the newest is dropped.
    quint64 nextSerial() { return ++_serial; }
    bool isNewest(quint64 serial) const { return serial == _serial; }

private:
    QVBoxLayout* _layout;
    QWidget* _body = nullptr;
    quint64 _serial = 0;
};
