#pragma once

#include <QCoroTask>
#include <QFont>
#include <QList>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QTextFrame;
class QToolButton;

// The document of an answer: Markdown (CommonMark with tables) in the program's look. It loads
// no resources at all: an answer is outside text, and an image address in it (remote, or a
// network share behind a file path) must not make the program fetch anything. It touches
// nothing of the GUI, so it may be built and laid out on a worker thread.
class QelMarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit QelMarkdownDocument(QObject* parent = nullptr);

    // Parses the text and styles it: code blocks in a tinted frame each (in `codeFont`), tables
    // with borders.
    void setAnswer(const QString& markdown, const QFont& font, const QFont& codeFont);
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
    // (once).
    static std::unique_ptr<QelMarkdownDocument> take(const QString& markdown, const QFont& font);
    // The height of the text laid out at the given width.
    static int heightFor(const QString& markdown, const QFont& font, int width);
    // Builds and lays out the text at the given width on a worker thread; once it is done,
    // heightFor and take answer for it at once.
    static QCoro::Task<> prepare(QString markdown, QFont font, int width);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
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

    void setMarkdown(const QString& markdown);
    QString markdown() const { return _markdown; }
    QelMarkdownDocument* answer() const { return _document; }
    // The copy controls of the code blocks painted so far.
    QList<QToolButton*> codeCopyButtons() const { return _copyButtons; }
    QString selectedText() const;
    // Selects the document's characters [start, start + length) (a match found in the page),
    // drawn in the colours of a found match until another selection replaces it.
    void select(int start, int length);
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
    bool _selectNextLink(bool forward);
    void _addCopyButtons(const QRect& painted);
    QRect _frameRect(QTextFrame* frame) const;
    void _placeCopyButton(qsizetype index);
    void _placeCopyButtons();

    QelMarkdownDocument* _document;
    QString _markdown;
    QList<QToolButton*> _copyButtons;        // made so far, in the order made
    std::vector<QToolButton*> _copyButtonOf; // by code block; null until painted
    QRect _copyButtonArea;                   // painted, its controls not made yet
    QTextCursor _selection;
    std::pair<int, int> _found{-1, -1}; // the range select() chose
    QString _pressedAnchor;
    QPoint _pressedAt;
    bool _selecting = false;
};
