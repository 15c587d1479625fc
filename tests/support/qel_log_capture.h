#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Collects the lines written to one log category while it lives (install it in
// initTestCase: the test framework sets its own handler when it starts). Earlier handlers
// still see every line.
class QelLogCapture {
public:
    explicit QelLogCapture(QByteArray category = "tarvo.diag");
    ~QelLogCapture();
    QelLogCapture(const QelLogCapture&) = delete;
    QelLogCapture& operator=(const QelLogCapture&) = delete;

    const QStringList& lines() const { return _lines; }
    void clear() { _lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QByteArray _category;
    QStringList _lines;
    QtMessageHandler _previous;
    QelLogCapture* _outer;
};
