#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QTextLayout;

// A label of at most maxLines lines whose last line fades out at its end when the text does not
// fit (see QelText::text). Its height follows its width; the colour is the palette's window
// text unless set.
class QelTextLabel : public QWidget {
    Q_OBJECT
public:
    explicit QelTextLabel(const QString& text = {}, int maxLines = 1, QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    int maxLines() const { return _maxLines; }
    void setMaxLines(int maxLines);
    void setColor(const QColor& color);

    // At a width: the lines shown and whether some of the text is hidden (and faded).
    int visibleLineCount(int width) const;
    bool isTruncated(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Fit {
        int lines = 0;
        qreal height = 0;
        bool truncated = false;
    };
    Fit _fit(int width) const;
    QString _display() const;

    QString _text;
    int _maxLines;
    std::optional<QColor> _color;
};
