#pragma once

#include <QAccessibleWidget>

class QelMarkdownView;

// A message's text as screen readers get it: named by its start (a name is read out whole), the
// whole text its value and its text interface, so a reader walks a text of any length by parts.
class QelMarkdownViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit QelMarkdownViewAccessible(QelMarkdownView* view);

    // Makes readers get this interface for every QelMarkdownView (once per process).
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    const QString& _text() const;
};
