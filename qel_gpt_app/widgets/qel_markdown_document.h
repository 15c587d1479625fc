#pragma once

#include <QFont>
#include <QList>
#include <QTextDocument>

#include <utility>

class QTextFrame;

// The document of an answer: Markdown (CommonMark with tables, no HTML) in the program's look.
// It loads no resources at all: an answer is outside text, and an image address in it (remote,
// a local file, or a network share behind a file path) must not make the program open, resolve
// or fetch anything, so an image is shown as its description. It touches nothing of the GUI, so
// it may be built and laid out on a worker thread.
class QelMarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit QelMarkdownDocument(QObject* parent = nullptr);

    // The room kept at the right of each code line, for the view's copy control there.
    static constexpr int copyControlSize = 32;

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
