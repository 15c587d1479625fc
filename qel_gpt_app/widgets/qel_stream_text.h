#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

class QTextLayout;

// Read-only text that grows at its end, laid out line by line. Every paragraph is a text layout
// of its own, and the last one is kept cut at the start of its last line wherever the cut
// cannot change how the text looks (any script or spacing; the checks are in the .cpp), so a
// streamed piece lays out only the last line(s) and the cost of a piece does not grow with the
// answer or its paragraph. Pieces that arrive within one frame are laid out and painted once.
class QelStreamText : public QWidget {
    Q_OBJECT
public:
    explicit QelStreamText(QWidget* parent = nullptr);
    ~QelStreamText() override;

    // Pieces arriving within this interval are laid out together.
    static constexpr std::chrono::milliseconds defaultFrame{16};
    // Readers are told of the text that arrived at most this often, not at every piece.
    static constexpr std::chrono::milliseconds readerInterval{500};

    // All text, including pieces not laid out yet.
    QString text() const { return _text; }
    void setText(const QString& text);
    void appendText(const QString& text);
    void setColor(const QColor& color);
    void setFrameInterval(std::chrono::milliseconds interval);

    bool hasPendingText() const { return !_pending.isEmpty(); }
    // Lays out the pieces that arrived now instead of at the end of the frame.
    void flush();
    // How many text layouts the text is held in (tests look at the cuts).
    int segmentCount() const { return int(_segments.size()); }
    int layoutCount() const { return _layouts; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Segment {
        std::unique_ptr<QTextLayout> layout;
        bool continuation = false; // goes on the paragraph before it (no line break between)
        qreal top = 0;
        qreal height = 0;
    };

    Segment _makeSegment(const QString& text, bool continuation,
                         Qt::LayoutDirection direction) const;
    void _layOut(Segment& segment) const;
    void _layOutAll(int width) const;
    // Cuts the last segment at the start of its latest line where a cut looks the same.
    void _cutLast() const;
    void _placeFrom(size_t index) const;
    int _contentHeight() const;
    void _heightMayHaveChanged();
    void _tellReaders();

    QString _text;
    mutable QString _pending;
    QColor _color;
    QTimer _frame;
    QTimer _readers;
    qsizetype _toldReaders = 0; // the text readers were told of
    mutable std::vector<Segment> _segments;
    mutable int _width = -1;
    mutable int _layouts = 0;
    int _lastHeight = -1;
};
