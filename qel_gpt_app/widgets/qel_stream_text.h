#pragma once

#include <QColor>
#include <QFont>
#include <QTextDocument>
#include <QWidget>

// Read-only text that grows at its end. The last paragraph is kept cut at the start of its last
// line (a block per finished line, joined again in text() and before any change of width or
// font), so appending lays out only the last line and the cost of a streamed piece does not
// grow with the length of the answer or of its paragraph.
class QelStreamText : public QWidget {
    Q_OBJECT
public:
    explicit QelStreamText(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void appendText(const QString& text);
    void setColor(const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _heightMayHaveChanged();
    void _setWidth(qreal width) const;
    // Cuts the last paragraph before its last line; the lines keep where they wrap.
    void _cutLastBlock() const;
    // Joins the cut paragraphs again, with the same characters.
    void _uncut() const;

    mutable QTextDocument _document;
    mutable bool _cut = false;
    QColor _color;
    int _lastHeight = -1;
};
