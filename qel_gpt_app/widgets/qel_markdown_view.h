#pragma once

#include <QFont>
#include <QList>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

class QTextFrame;
class QToolButton;

// The document of an answer: Markdown (CommonMark with tables) in the program's look. It loads
// no resources at all: an answer is outside text, and an image address in it (remote, or a
// network share behind a file path) must not make the program fetch anything.
class QelMarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit QelMarkdownDocument(QObject* parent = nullptr);

    // Parses the text and styles it: code blocks in a tinted frame each, tables with borders.
    void setAnswer(const QString& markdown, const QFont& font);
    // The code blocks in order, each as a frame and its text.
    const QList<QTextFrame*>& codeFrames() const { return _codeFrames; }
    static QString codeOf(QTextFrame* frame);
    // How many resources were asked for (and refused).
    int refusedResources() const { return _refused; }

    // The document last built by heightFor, when it holds this text in this font (once).
    static std::unique_ptr<QelMarkdownDocument> take(const QString& markdown, const QFont& font);
    // The height of the text laid out at the given width.
    static int heightFor(const QString& markdown, const QFont& font, int width);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QList<QTextFrame*> _codeFrames;
    int _refused = 0;
};

// A finished answer rendered: selectable text, links opened in the system browser only on a
// click, and a copy control on each code block.
class QelMarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    explicit QelMarkdownView(QWidget* parent = nullptr);

    void setMarkdown(const QString& markdown);
    QString markdown() const { return _markdown; }
    QelMarkdownDocument* answer() const { return _document; }
    QList<QToolButton*> codeCopyButtons() const { return _copyButtons; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Only these schemes are handed to the system on a click.
    static bool isOpenable(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void _placeCopyButtons();

    QelMarkdownDocument* _document;
    QString _markdown;
    QList<QToolButton*> _copyButtons;
};
