#pragma once

#include <QColor>
#include <QHash>
#include <QString>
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
// answer or its paragraph. A paragraph whose letters come from faces of different heights is
// not cut (its lines take their height from all of them; see ParagraphFaces) and is laid out
// whole. Pieces that arrive within one frame are laid out and painted once.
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
    // The height a face gives a line (ascent, descent).
    struct FaceHeight {
        qreal ascent = 0;
        qreal descent = 0;
        bool operator==(const FaceHeight&) const = default;
        bool exceeds(const FaceHeight& other) const {
            return ascent > other.ascent || descent > other.descent;
        }
    };
    // Qt gives every line of a run of one script the ascent and descent of all the faces drawn
    // anywhere in that run (the font's own and its fallbacks), so a paragraph cut into layouts
    // keeps the whole paragraph's line heights only while its letters all come from faces of
    // one height, and its other characters (spaces, digits, punctuation) from none taller.
    struct ParagraphFaces {
        bool mixed = false;
        bool hasLetters = false;
        FaceHeight letters;
        FaceHeight others;
        char32_t lastLetter = 0;
        QString othersSinceLetter;
    };
    struct Segment {
        std::unique_ptr<QTextLayout> layout;
        bool continuation = false; // goes on the paragraph before it (no line break between)
        qreal top = 0;
        qreal height = 0;
        ParagraphFaces faces; // of the paragraph up to this segment's end
    };

    Segment _makeSegment(const QString& text, bool continuation,
                         Qt::LayoutDirection direction) const;
    void _layOut(Segment& segment) const;
    void _layOutAll(int width) const;
    // Cuts the last segment at the start of its latest line where a cut looks the same.
    void _cutLast() const;
    void _placeFrom(size_t index) const;
    void _addFaces(ParagraphFaces& faces, QStringView text) const;
    // The height of a line holding `c` (after `letter`, whose script it then takes, if given).
    FaceHeight _faceHeight(char32_t c, char32_t letter = 0) const;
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
    mutable QHash<quint64, FaceHeight> _faceHeights; // for the current font
    mutable int _width = -1;
    mutable int _layouts = 0;
    int _lastHeight = -1;
};
