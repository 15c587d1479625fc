#pragma once

#include <QAccessibleTextInterface>
#include <QString>

// The text interface of something a reader reads but cannot edit or select in: the text
// comes from readableText(); moving by character, word, sentence, line or paragraph is Qt's
// own over that text. Subclasses that place or select text override those parts.
class QelAccessibleReadOnlyText : public QAccessibleTextInterface {
public:
    virtual QString readableText() const = 0;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override { return int(readableText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
};
