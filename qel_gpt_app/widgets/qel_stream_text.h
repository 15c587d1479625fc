#pragma once

#include <QColor>
#include <QFont>
#include <QTextDocument>
#include <QWidget>

// Read-only text that grows at its end. Appending lays out only the last paragraph again, so
// the cost of a streamed piece does not grow with the length of the answer.
class QelStreamText : public QWidget {
    Q_OBJECT
public:
    explicit QelStreamText(QWidget* parent = nullptr);

    QString text() const { return _document.toPlainText(); }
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

    mutable QTextDocument _document;
    QColor _color;
    int _lastHeight = -1;
};
