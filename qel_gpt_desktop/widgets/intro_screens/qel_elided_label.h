#pragma once

#include <QStringList>
#include <QWidget>

// Wrapping text cut after a number of lines, the last shown line ending in an ellipsis.
// Line breaks in the text are kept; a trailing one leaves an empty last line.
class QelElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit QelElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    int maxLines() const { return _maxLines; }
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return _alignment; }

    // The lines as painted at the present width (the last one elided when cut).
    QStringList displayedLines() const { return _linesFor(contentsRect().width()); }
    QString displayedText() const { return displayedLines().join(QLatin1Char('\n')); }
    bool isElided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList _linesFor(int width, bool* elided = nullptr) const;
    int _lineHeight() const;

    QString _text;
    int _maxLines;
    Qt::Alignment _alignment = Qt::AlignLeading;
};
