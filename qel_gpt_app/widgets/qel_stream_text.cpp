#include "qel_gpt_app/widgets/qel_stream_text.h"

#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_gpt_app/widgets/qel_stream_text_accessible.h"

#include <QAccessible>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

char32_t codePointAt(QStringView text, qsizetype at) {
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

char32_t codePointBefore(QStringView text, qsizetype at) {
    const QChar c = text.at(at - 1);
    if (c.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), c);
    return c.unicode();
}

template <typename Height> Height higher(const Height& a, const Height& b) {
    return {std::max(a.ascent, b.ascent), std::max(a.descent, b.descent)};
}

bool isStrong(QChar::Direction d) {
    return d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL;
}

bool isExplicitFormatting(QChar::Direction d) {
    switch (d) {
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

// Whether the paragraph text can be cut at a line start `at` and each part laid out on its own
// (with the paragraph's direction) look exactly as the whole:
// - bidi: the part after the cut starts with a strong letter, so nothing after the cut is
//   resolved from before it; and what ends the part before is resolved as in the whole: the
//   letter after the cut goes the paragraph's way (as the end of a paragraph does), or only
//   blanks (which go to the paragraph's level at a line's end) follow the last strong letter
//   before the cut; no explicit embeddings;
// - script: a letter starts the part after the cut, so no punctuation there takes its script
//   from the other side;
// - shaping: no joining (Arabic and the like) across the cut.
bool cuttable(const QString& text, qsizetype at, Qt::LayoutDirection direction) {
    if (at <= 0 || at >= text.size())
        return false;
    const char32_t first = codePointAt(text, at);
    const QChar::Direction firstDirection = QChar::direction(first);
    if (!isStrong(firstDirection))
        return false;
    const QChar::Script script = QChar::script(first);
    if (script == QChar::Script_Common || script == QChar::Script_Inherited ||
        script == QChar::Script_Unknown)
        return false;
    const char32_t before = codePointBefore(text, at);
    const QChar::JoiningType joinsBack = QChar::joiningType(first);
    const QChar::JoiningType joinsOn = QChar::joiningType(before);
    if (joinsOn == QChar::Joining_Transparent ||
        ((joinsOn == QChar::Joining_Dual || joinsOn == QChar::Joining_Left ||
          joinsOn == QChar::Joining_Causing) &&
         (joinsBack == QChar::Joining_Dual || joinsBack == QChar::Joining_Right ||
          joinsBack == QChar::Joining_Causing)))
        return false;
    const bool firstGoesTheParagraphsWay =
        (firstDirection == QChar::DirL) == (direction == Qt::LeftToRight);
    if (!firstGoesTheParagraphsWay) {
        for (qsizetype i = at; i > 0;) {
            const char32_t c = codePointBefore(text, i);
            i -= QChar::requiresSurrogates(c) ? 2 : 1;
            const QChar::Direction d = QChar::direction(c);
            if (d == QChar::DirWS || d == QChar::DirS || d == QChar::DirBN)
                continue;
            if (!isStrong(d))
                return false;
            break;
        }
    }
    for (const QChar c : text)
        if (isExplicitFormatting(c.direction()))
            return false;
    return true;
}

} // namespace

QelStreamText::QelStreamText(QWidget* parent) : QWidget(parent) {
    QelStreamTextAccessible::install();
    _color = palette().color(QPalette::WindowText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _frame.setSingleShot(true);
    _frame.setInterval(defaultFrame);
    connect(&_frame, &QTimer::timeout, this, &QelStreamText::flush);
    _readers.setSingleShot(true);
    _readers.setInterval(readerInterval);
    connect(&_readers, &QTimer::timeout, this, &QelStreamText::_tellReaders);
}

void QelStreamText::_tellReaders() {
    if (_text.size() <= _toldReaders || !QelAccessible::isListening())
        return;
    QAccessibleTextInsertEvent inserted(this, int(_toldReaders), _text.mid(_toldReaders));
    _toldReaders = _text.size();
    QelAccessible::notify(&inserted);
}

QelStreamText::~QelStreamText() = default;

void QelStreamText::setFrameInterval(std::chrono::milliseconds interval) {
    _frame.setInterval(interval);
}

void QelStreamText::setText(const QString& text) {
    _frame.stop();
    _readers.stop();
    if (QelAccessible::isListening() && text != _text) {
        QAccessibleTextUpdateEvent replaced(this, 0, _text, text);
        QelAccessible::notify(&replaced);
    }
    _toldReaders = text.size();
    _text = text;
    _pending.clear();
    if (_width > 0)
        _layOutAll(_width);
    else
        _segments.clear();
    _heightMayHaveChanged();
    update();
}

void QelStreamText::appendText(const QString& text) {
    if (text.isEmpty())
        return;
    _text += text;
    _pending += text;
    if (!_frame.isActive())
        _frame.start();
    if (!_readers.isActive() && QelAccessible::isListening())
        _readers.start();
}

void QelStreamText::flush() {
    _frame.stop();
    if (_pending.isEmpty())
        return;
    const QString pending = std::exchange(_pending, QString());
    if (_width <= 0 || _segments.empty())
        return; // laid out with the first width (the text is all in _text)
    size_t changed = _segments.size() - 1;
    const QList<QStringView> parts = QStringView(pending).split(u'\n');
    if (!parts.first().isEmpty()) {
        ParagraphFaces faces = _segments.back().faces;
        _addFaces(faces, parts.first());
        // A face of another height joined a paragraph that is cut: its lines before the cut
        // would be sized without it, so the paragraph is laid out whole again (and stays so).
        if (faces.mixed && !_segments.back().faces.mixed)
            while (changed > 0 && _segments[changed].continuation)
                --changed;
        QString grown;
        for (size_t i = changed; i < _segments.size(); ++i)
            grown += _segments[i].layout->text();
        grown += parts.first();
        const Segment& first = _segments[changed];
        // A paragraph's direction is that of its first strong letter; once it is cut, that
        // letter lies in a part before and the direction is fixed.
        const Qt::LayoutDirection direction = first.continuation
                                                  ? first.layout->textOption().textDirection()
                                                  : Qt::LayoutDirectionAuto;
        Segment segment = _makeSegment(grown, first.continuation, direction);
        segment.top = first.top;
        segment.faces = faces;
        _layOut(segment);
        _segments.resize(changed + 1);
        _segments.back() = std::move(segment);
    }
    const qreal oldTop = _segments[changed].top;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        Segment segment = _makeSegment(parts[i].toString(), false, Qt::LayoutDirectionAuto);
        _addFaces(segment.faces, parts[i]);
        _layOut(segment);
        _segments.push_back(std::move(segment));
    }
    _placeFrom(changed);
    _cutLast();
    const int top = int(std::floor(oldTop));
    update(QRect(0, top, width(), std::max(height(), _contentHeight()) - top));
    _heightMayHaveChanged();
}

void QelStreamText::setColor(const QColor& color) {
    _color = color;
    update();
}

QelStreamText::Segment QelStreamText::_makeSegment(const QString& text, bool continuation,
                                                   Qt::LayoutDirection direction) const {
    Segment segment;
    segment.continuation = continuation;
    segment.layout = std::make_unique<QTextLayout>(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    if (direction == Qt::LayoutDirectionAuto)
        direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    option.setTextDirection(direction);
    segment.layout->setTextOption(option);
    segment.layout->setCacheEnabled(true);
    return segment;
}

void QelStreamText::_layOut(Segment& segment) const {
    QTextLayout* layout = segment.layout.get();
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(_width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    segment.height = y;
    ++_layouts;
}

void QelStreamText::_layOutAll(int width) const {
    _width = width;
    _segments.clear();
    _pending.clear();
    if (width <= 0)
        return;
    const QList<QStringView> paragraphs = QStringView(_text).split(u'\n');
    _segments.reserve(size_t(paragraphs.size()));
    for (const QStringView paragraph : paragraphs) {
        Segment segment = _makeSegment(paragraph.toString(), false, Qt::LayoutDirectionAuto);
        _layOut(segment);
        _segments.push_back(std::move(segment));
    }
    // Only the last paragraph grows and is cut.
    _addFaces(_segments.back().faces, paragraphs.back());
    _placeFrom(0);
    _cutLast();
}

void QelStreamText::_cutLast() const {
    if (_segments.empty())
        return;
    Segment& last = _segments.back();
    const QTextLayout* layout = last.layout.get();
    const int lines = layout->lineCount();
    if (lines < 2 || last.faces.mixed)
        return;
    const QString text = layout->text();
    const Qt::LayoutDirection direction = layout->textOption().textDirection();
    for (int k = lines - 1; k >= 1; --k) {
        const int at = layout->lineAt(k).textStart();
        if (!cuttable(text, at, direction))
            continue;
        Segment head = _makeSegment(text.left(at), last.continuation, direction);
        _layOut(head);
        // A break that moves (kerning across the cut) or a line of another height (its
        // fonts): keep the paragraph whole.
        const QTextLine wholeLine = layout->lineAt(k - 1);
        if (head.layout->lineCount() != k ||
            std::abs(head.height - (wholeLine.y() + wholeLine.height())) > 0.001)
            return;
        // The blanks ending a paragraph count where the line is aligned (to the right, for
        // right-to-left text) and those ending a wrapped line do not: keep the line where the
        // whole paragraph had it.
        QTextLine cutLine = head.layout->lineAt(k - 1);
        const qreal shift =
            wholeLine.cursorToX(wholeLine.textStart()) - cutLine.cursorToX(cutLine.textStart());
        if (shift != 0)
            cutLine.setPosition(cutLine.position() + QPointF(shift, 0));
        Segment tail = _makeSegment(text.mid(at), true, direction);
        _layOut(tail);
        if (std::abs(head.height + tail.height - last.height) > 0.001)
            return;
        head.faces = last.faces;
        tail.faces = last.faces;
        head.top = last.top;
        tail.top = head.top + head.height;
        last = std::move(head);
        _segments.push_back(std::move(tail));
        return;
    }
}

void QelStreamText::_addFaces(ParagraphFaces& faces, QStringView text) const {
    for (qsizetype i = 0; i < text.size() && !faces.mixed;) {
        const char32_t c = codePointAt(text, i);
        const qsizetype units = QChar::requiresSurrogates(c) ? 2 : 1;
        i += units;
        const QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Common || script == QChar::Script_Inherited ||
            script == QChar::Script_Unknown) {
            // Such a character takes the script of the letters before or after it, and with it
            // maybe another face than on its own.
            faces.others = higher(faces.others, _faceHeight(c));
            if (faces.lastLetter)
                faces.others = higher(faces.others, _faceHeight(c, faces.lastLetter));
            faces.othersSinceLetter.append(text.mid(i - units, units));
        } else {
            const FaceHeight height = _faceHeight(c);
            if (!faces.hasLetters) {
                faces.letters = height;
                faces.hasLetters = true;
            } else if (!(height == faces.letters)) {
                faces.mixed = true;
            }
            if (!faces.lastLetter || QChar::script(faces.lastLetter) != script) {
                const QString& others = faces.othersSinceLetter;
                for (qsizetype k = 0; k < others.size();) {
                    const char32_t other = codePointAt(others, k);
                    k += QChar::requiresSurrogates(other) ? 2 : 1;
                    faces.others = higher(faces.others, _faceHeight(other, c));
                }
            }
            faces.othersSinceLetter.clear();
            faces.lastLetter = c;
        }
        if (faces.hasLetters && faces.others.exceeds(faces.letters))
            faces.mixed = true;
    }
}

QelStreamText::FaceHeight QelStreamText::_faceHeight(char32_t c, char32_t letter) const {
    // Beside a letter, a character is drawn in the run of the letter's script, which picks the
    // fallback faces: one sample per script.
    const quint64 key = letter ? (quint64(QChar::script(letter)) + 1) << 32 | c : quint64(c);
    if (const auto it = _faceHeights.constFind(key); it != _faceHeights.constEnd())
        return *it;
    QString sample;
    if (letter)
        sample += QString::fromUcs4(&letter, 1);
    sample += QString::fromUcs4(&c, 1);
    QTextLayout layout(sample, font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const FaceHeight height{line.ascent(), line.descent()};
    _faceHeights.insert(key, height);
    return height;
}

void QelStreamText::_placeFrom(size_t index) const {
    qreal top = index > 0 ? _segments[index - 1].top + _segments[index - 1].height : 0;
    for (size_t i = index; i < _segments.size(); ++i) {
        _segments[i].top = top;
        top += _segments[i].height;
    }
}

int QelStreamText::_contentHeight() const {
    if (_segments.empty())
        return QFontMetrics(font()).height();
    const Segment& last = _segments.back();
    return int(std::ceil(last.top + last.height));
}

int QelStreamText::heightForWidth(int width) const {
    if (width != _width)
        _layOutAll(width);
    return _contentHeight();
}

QSize QelStreamText::sizeHint() const {
    // Asking at another width would lay the whole text out again.
    if (_width > 0)
        return QSize(_width, _contentHeight());
    return QSize(400, QFontMetrics(font()).height());
}

QSize QelStreamText::minimumSizeHint() const {
    return QSize(0, QFontMetrics(font()).height());
}

void QelStreamText::paintEvent(QPaintEvent* event) {
    if (_width != width())
        _layOutAll(width());
    QPainter painter(this);
    painter.setPen(_color);
    const QRect clip = event->rect();
    auto it = std::upper_bound(_segments.begin(), _segments.end(), qreal(clip.top()),
                               [](qreal y, const Segment& s) { return y < s.top; });
    if (it != _segments.begin())
        --it;
    for (; it != _segments.end() && it->top <= clip.bottom(); ++it)
        it->layout->draw(&painter, QPointF(0, it->top), {}, QRectF(clip));
}

void QelStreamText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() != _width) {
        _layOutAll(width());
        _heightMayHaveChanged();
    }
}

void QelStreamText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        _faceHeights.clear();
    if (event->type() == QEvent::FontChange && _width > 0) {
        _layOutAll(_width);
        _heightMayHaveChanged();
    }
    QWidget::changeEvent(event);
}

void QelStreamText::_heightMayHaveChanged() {
    const int height = _contentHeight();
    if (height != _lastHeight) {
        _lastHeight = height;
        updateGeometry();
    }
}
