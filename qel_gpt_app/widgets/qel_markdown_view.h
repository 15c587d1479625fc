#pragma once

#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_document.h"

#include <QList>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QTextFrame;
class QToolButton;

// A finished answer rendered: the document painted as laid out (a long answer is laid out once,
// not again when shown), selectable with mouse and keyboard, links opened in the system browser
// only on a click or Enter, and a copy control on each code block.
class QelMarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit QelMarkdownView(QWidget* parent = nullptr);

    // Texts longer than this are laid out on a worker thread when the view is given a cache.
    static constexpr int laidOutHere = 4000;

    // Where the view takes its documents from: the cache of whoever shows it (the chat
    // screen's). With one, a long text is laid out on a worker thread (its place kept
    // meanwhile, at its known or estimated height) and shown once ready; without, everything
    // is laid out here, through QelLayoutCache::shared().
    void setLayoutCache(QelLayoutCache* layouts);
    // The cache used: the one given, else the shared one.
    QelLayoutCache* layoutCache() const;
    // Whether the text is still being laid out elsewhere (its place is shown empty).
    bool isPending() const { return _placeholder; }

    void setMarkdown(const QString& markdown);
    // Shows the text as typed, not rendered.
    void setTypedText(const QString& text);
    // The text shown, as it came.
    QString markdown() const { return _markdown; }
    const QString& text() const { return _markdown; }
    bool isRendered() const { return !_typed; }
    QelMarkdownDocument* answer() const { return _document; }
    // The copy controls of the code blocks painted so far, in the order of the blocks.
    QList<QToolButton*> codeCopyButtons() const;
    QString selectedText() const;
    // The selection, or the cursor alone; null until the user first places it.
    const QTextCursor& selection() const { return _selection; }
    // Selects from `anchor` to `position` (document positions) and brings it into view.
    void select(int anchor, int position);
    // Opens the link as a click on it does (web and mail addresses only).
    void openLink(const QString& href) { _open(href); }
    int positionAt(const QPoint& point) const { return _positionAt(point); }
    // Counts the answers shown: what was found in the one before no longer holds.
    quint64 revision() const { return _revision; }
    // Selects the document's characters [start, start + length) (a match found in the page),
    // drawn in the colours of a found match until another selection replaces it.
    void markMatch(int start, int length);
    // Where the cursor's position lies in the view.
    QRect cursorRect(const QTextCursor& cursor) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Only these schemes are handed to the system on a click.
    static bool isOpenable(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A code block of the document shown, with its copy control once it is painted (a long
    // answer may hold hundreds).
    struct CodeBlock {
        QTextFrame* frame;
        QString code;                // what its control copies; taken when that is made
        QToolButton* copy = nullptr; // a child of the view
    };

    int _positionAt(const QPoint& point) const;
    QString _anchorAt(const QPoint& point) const;
    void _open(const QString& href);
    void _copySelection();
    bool _moveSelection(QKeyEvent* event);
    void _selectionChanged();
    void _bringIntoView(const QRect& shown);
    bool _selectNextLink(bool forward);
    void _addCopyButtons(const QRect& painted);
    QRect _frameRect(QTextFrame* frame) const;
    void _placeCopyButton(const CodeBlock& block);
    void _placeCopyButtons();
    void _show(std::unique_ptr<QelMarkdownDocument> document);
    void _setText(const QString& text, bool typed);
    bool _laidOutElsewhere() const;
    int _elsewhereHeight(int width);
    int _lookUp(int width);
    int _estimatedHeight(int width) const;
    void _prepared(const QString& text, int width);

    QelMarkdownDocument* _document;
    QString _markdown;
    bool _typed = false;
    QPointer<QelLayoutCache> _layouts;
    bool _placeholder = false;          // the document shown is empty: the text's is being built
    int _wantedWidth = -1;              // the width whose document is awaited
    int _wantedHeight = -1;             // and the height given meanwhile
    std::vector<CodeBlock> _codeBlocks; // in the order of the document
    QRect _copyButtonArea;              // painted, its controls not made yet
    QTextCursor _selection;
    std::pair<int, int> _found{-1, -1}; // the range select() chose
    QString _pressedAnchor;
    QPoint _pressedAt;
    bool _selecting = false;
    quint64 _revision = 0;
};
