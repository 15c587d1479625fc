#pragma once

#include "qel_gpt_app/widgets/qel_layout_cache.h"

#include <QCoroTask>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QTextFrame;
class QToolButton;

// The document of an answer: Markdown (CommonMark with tables, no HTML) in the program's look.
// It loads no resources at all: an answer is outside text, and an image address in it (remote,
// a local file, or a network share behind a file path) must not make the program open, resolve
// or fetch anything, so an image is shown as its description. It touches nothing of the GUI, so
// it may be built and laid out on a worker thread.
class QelMarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit QelMarkdownDocument(QObject* parent = nullptr);

    // Parses the text and styles it: code blocks in a tinted frame each (in `codeFont`), tables
    // with borders.
    void setAnswer(const QString& markdown, const QFont& font, const QFont& codeFont);
    // The text as typed (a user's own message), wrapped as an answer is: at words, and within
    // a word too long for a line.
    void setTypedText(const QString& text, const QFont& font);
    // The monospace font of code in an answer set in `font` (GUI thread only).
    static QFont codeFontFor(const QFont& font);
    // The code blocks in order, each as a frame and its text.
    const QList<QTextFrame*>& codeFrames() const { return _codeFrames; }
    static QString codeOf(QTextFrame* frame);
    // How many resources were asked for (and refused).
    int refusedResources() const { return _refused; }
    bool hasLinks() const { return _hasLinks; }
    // The height once the whole text is laid out at the present width.
    int laidOutHeight();

    // The document last built by heightFor or prepare, when it holds this text in this font
    // (once). These use the application's layout cache (QelLayoutCache::shared()).
    static std::unique_ptr<QelMarkdownDocument> take(const QString& markdown, const QFont& font);
    // The height of the text laid out at the given width.
    static int heightFor(const QString& markdown, const QFont& font, int width);
    // The same for a text shown as typed.
    static int typedHeightFor(const QString& text, const QFont& font, int width);
    // Builds and lays out the text at the given width on a worker thread; once it is done,
    // heightFor and take answer for it at once.
    static QCoro::Task<> prepare(QString markdown, QFont font, int width);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    // Empty again, in this font, wrapping as an answer does.
    void _restart(const QFont& font);
    void _showImagesAsText();
    void _flattenDeepNesting(int depth);
    // Each code block as positions: the start of its first line, the end of its last.
    QList<std::pair<int, int>> _codeBlocks(const QList<int>& lines) const;

    QList<QTextFrame*> _codeFrames;
    int _refused = 0;
    bool _hasLinks = false;
};

// A finished answer rendered: the document painted as laid out (a long answer is laid out once,
// not again when shown), selectable with mouse and keyboard, links opened in the system browser
// only on a click or Enter, and a copy control on each code block.
class QelMarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit QelMarkdownView(QWidget* parent = nullptr);

    // Texts longer than this are laid out on a worker thread when the view has a layout cache.
    static constexpr int laidOutHere = 4000;

    // Where the view takes its documents from. With one, a long text is laid out on a worker
    // thread (its place kept meanwhile, at its known or estimated height) and shown once ready;
    // without, everything is laid out here, through the application's cache.
    void setLayoutCache(QelLayoutCache* layouts);
    QelLayoutCache* layoutCache() const { return _layouts; }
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
    // The copy controls of the code blocks painted so far.
    QList<QToolButton*> codeCopyButtons() const { return _copyButtons; }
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
    void _placeCopyButton(qsizetype index);
    void _placeCopyButtons();
    void _show(std::unique_ptr<QelMarkdownDocument> document);
    void _setText(const QString& text, bool typed);
    QelLayoutCache* _cache() const;
    bool _laidOutElsewhere() const;
    int _elsewhereHeight(int width);
    int _lookUp(int width);
    int _estimatedHeight(int width) const;
    void _prepared(const QString& text, int width);

    QelMarkdownDocument* _document;
    QString _markdown;
    bool _typed = false;
    QPointer<QelLayoutCache> _layouts;
    bool _placeholder = false;        // the document shown is empty: the text's is being built
    int _wantedWidth = -1;            // the width whose document is awaited
    int _wantedHeight = -1;           // and the height given meanwhile
    QList<QToolButton*> _copyButtons; // made so far, in the order made
    std::vector<QToolButton*> _copyButtonOf; // by code block; null until painted
    QRect _copyButtonArea;                   // painted, its controls not made yet
    QTextCursor _selection;
    std::pair<int, int> _found{-1, -1}; // the range select() chose
    QString _pressedAnchor;
    QPoint _pressedAt;
    bool _selecting = false;
    quint64 _revision = 0;
};
