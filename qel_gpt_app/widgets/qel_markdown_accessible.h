#pragma once

#include "qel_app_utils/ui/components/qel_accessible_container.h"
#include "qel_app_utils/ui/components/qel_accessible_read_only_text.h"

#include <QList>
#include <QPointer>

#include <utility>

class QTextDocument;
class QelMarkdownView;

// A rendered answer as readers find it: a paragraph whose text is what is shown (no Markdown
// signs; list items with their bullets or numbers, a table row by row with its cells apart,
// code as it is written), with its selection and caret, and its links as link objects
// (children, in their order) that a reader opens with its press action. The code blocks' copy
// controls follow the links.
class QelMarkdownAccessible : public QelAccessibleContainer, public QelAccessibleReadOnlyText {
public:
    explicit QelMarkdownAccessible(QelMarkdownView* view);
    ~QelMarkdownAccessible() override;

    // Makes readers ask for this interface for every QelMarkdownView.
    static void install();
    // The text of a document as a reader is given it: a character for each position of the
    // document, table cells apart by tabs and rows by line breaks, and before each list item
    // its bullet or number (drawn, not held in the document), which offsets step over.
    struct Readable {
        QString text;
        QList<std::pair<int, int>> markers; // document position, length of the marker there
        int offsetOf(int position) const;
        // A position within a marker is the start of its item.
        int positionOf(int offset) const;
    };
    static Readable readable(const QTextDocument* document);
    // The same without list markers: a character for each position of the document.
    static QString plainText(const QTextDocument* document);
    static QString readableText(const QTextDocument* document) { return readable(document).text; }

    struct Link {
        int start = 0;
        int end = 0;
        QString href;
        QString text;
    };
    // The links of the document in their order; the fragments of one link count once.
    static QList<Link> linksOf(const QTextDocument* document);

    QelMarkdownView* view() const;
    // The offset in the readable text of a position in the view's document.
    int offsetOf(int position) const;

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    QString readableText() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QRect characterRect(int offset) const override;
    // Lines are the lines shown (Qt's own default takes paragraphs for lines).
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    int offsetAtPoint(const QPoint& point) const override;

private:
    void _refresh() const;
    // The offsets of the line shown at `offset` (its end past its line break, if any).
    std::pair<int, int> _lineAt(int offset) const;
    void _dropLinks() const;

    mutable quint64 _revision = 0;
    mutable Readable _text;
    mutable QList<Link> _links;
    mutable QList<QAccessible::Id> _linkIds;
};
