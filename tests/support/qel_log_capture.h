#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Collects the lines written to the log categories whose name starts with a prefix ("tarvo"
// takes tarvo.http and tarvo.diag; "" takes every line) while it lives. Install a capture that
// lives through the test case in initTestCase: the test framework sets its own handler when it
// starts. Captures may nest; earlier handlers still see every line.
class QelLogCapture {
public:
    explicit QelLogCapture(QByteArray categoryPrefix = "tarvo.diag");
    ~QelLogCapture();
    QelLogCapture(const QelLogCapture&) = delete;
    QelLogCapture& operator=(const QelLogCapture&) = delete;

    // The texts, in order.
    const QStringList& lines() const { return _lines; }
    // The same lines, each led by its category and a space: "tarvo.http GET ...".
    const QStringList& categoryLines() const { return _categoryLines; }
    // All of categoryLines() in one text, for searching and for failure messages.
    QString all() const { return _categoryLines.join(u'\n'); }
    void clear() {
        _lines.clear();
        _categoryLines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QByteArray _prefix;
    QStringList _lines;
    QStringList _categoryLines;
    QtMessageHandler _previous;
    QelLogCapture* _outer;
};
