#include "qel_gpt_app/session/qel_markdown_export.h"

#include "qel_app_utils/utils/qel_catalogue.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// The title is level 1 and the turns level 2: a message's headings start at level 3.
constexpr int kShift = 2;
constexpr int kDeepest = 6;
// Four columns of indent make a line indented code (or a paragraph's continuation).
constexpr int kCodeIndent = 4;

bool isSpace(QChar c) {
    return c == u' ' || c == u'\t';
}

bool onlySpaces(QStringView s) {
    return std::all_of(s.begin(), s.end(), isSpace);
}

QStringView stripped(QStringView s) {
    while (!s.isEmpty() && isSpace(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && isSpace(s.back()))
        s.chop(1);
    return s;
}

qsizetype runOf(QStringView s, QChar c) {
    qsizetype n = 0;
    while (n < s.size() && s[n] == c)
        ++n;
    return n;
}

// A heading drops a closing run of #s from its text: its last # is escaped to stay.
QString headingText(QString text) {
    const qsizetype run =
        std::find_if(text.crbegin(), text.crend(), [](QChar c) { return c != u'#'; }) -
        text.crbegin();
    if (run > 0 && (run == text.size() || isSpace(text[text.size() - run - 1])))
        text.insert(text.size() - 1, u'\\');
    return text;
}

// The level of an ATX heading line ("## x"), 0 for any other line.
int atxLevel(QStringView s) {
    const qsizetype n = runOf(s, u'#');
    return n >= 1 && n <= kDeepest && (n == s.size() || isSpace(s[n])) ? int(n) : 0;
}

struct Fence {
    QChar mark;
    qsizetype length = 0;
};

Fence fenceOpening(QStringView s) {
    if (s.isEmpty() || (s.front() != u'`' && s.front() != u'~'))
        return {};
    const qsizetype n = runOf(s, s.front());
    // A backtick in a backtick fence's info string makes the line inline code instead.
    if (n < 3 || (s.front() == u'`' && s.mid(n).contains(u'`')))
        return {};
    return {s.front(), n};
}

bool closesFence(QStringView s, const Fence& fence) {
    const qsizetype n = runOf(s, fence.mark);
    return n >= fence.length && onlySpaces(s.mid(n));
}

bool isThematicBreak(QStringView s) {
    if (s.isEmpty() || (s.front() != u'*' && s.front() != u'-' && s.front() != u'_'))
        return false;
    int marks = 0;
    for (QChar c : s) {
        if (c == s.front())
            ++marks;
        else if (!isSpace(c))
            return false;
    }
    return marks >= 3;
}

// 1 for a "===" line, 2 for a "---" line (under a paragraph: a setext heading), else 0.
int setextLevel(QStringView s) {
    if (s.isEmpty() || (s.front() != u'=' && s.front() != u'-'))
        return 0;
    if (!onlySpaces(s.mid(runOf(s, s.front()))))
        return 0;
    return s.front() == u'=' ? 1 : 2;
}

// A table's delimiter row under a paragraph's first line ("|---|:-:|", "- | -"): cells of
// dashes, maybe between colons, and a pipe somewhere. md4c 0.4.8 wants three characters in each
// cell, later versions one; this takes either for a table.
bool isDelimiterRow(QStringView s) {
    qsizetype p = 0;
    bool pipe = false;
    const auto skipSpaces = [&] {
        while (p < s.size() && isSpace(s[p]))
            ++p;
    };
    if (p < s.size() && s[p] == u'|') {
        pipe = true;
        ++p;
        skipSpaces();
    }
    for (;;) {
        if (p < s.size() && s[p] == u':')
            ++p;
        if (p == s.size() || s[p] != u'-')
            return false;
        p += runOf(s.mid(p), u'-');
        if (p < s.size() && s[p] == u':')
            ++p;
        skipSpaces();
        const bool delimited = p < s.size() && s[p] == u'|';
        if (delimited) {
            pipe = true;
            ++p;
            skipSpaces();
        }
        if (p == s.size())
            return pipe;
        if (!delimited)
            return false;
    }
}

struct ListMarker {
    qsizetype width = 0; // 0: no list item starts here
    bool interruptsParagraph = false;
};

ListMarker listMarker(QStringView s) {
    qsizetype n = 0;
    bool startsAtOne = true;
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+' || s.front() == u'*')) {
        n = 1;
    } else {
        while (n < s.size() && n < 10 && s[n] >= u'0' && s[n] <= u'9')
            ++n;
        if (n < 1 || n > 9 || n == s.size() || (s[n] != u'.' && s[n] != u')'))
            return {};
        startsAtOne = s.left(n).toInt() == 1;
        ++n;
    }
    if (n < s.size() && !isSpace(s[n]))
        return {};
    // An empty item, or a list starting at another number, cannot interrupt a paragraph.
    return {n, startsAtOne && !onlySpaces(s.mid(n))};
}

// A line read left to right by columns, as CommonMark reads it: a tab goes to the next
// multiple of 4, and a container's marker may take some of a tab's columns, so the column can
// stand inside one.
struct LineReader {
    QStringView text;
    qsizetype pos = 0;
    int column = 0;

    static int nextTabStop(int column) { return (column / 4 + 1) * 4; }

    // The columns of white space ahead; start: where the text after them begins.
    int indent(qsizetype* start = nullptr) const {
        qsizetype p = pos;
        int c = column;
        for (; p < text.size() && isSpace(text[p]); ++p)
            c = text[p] == u'\t' ? nextTabStop(c) : c + 1;
        if (start)
            *start = p;
        return c - column;
    }
    bool isBlank() const {
        qsizetype start = 0;
        indent(&start);
        return start == text.size();
    }
    void skipIndent() {
        qsizetype start = 0;
        column += indent(&start);
        pos = start;
    }
    void skipColumns(int n) {
        const int target = column + n;
        while (column < target && pos < text.size() && isSpace(text[pos])) {
            const int end = text[pos] == u'\t' ? nextTabStop(column) : column + 1;
            if (end > target) {
                column = target;
                return;
            }
            column = end;
            ++pos;
        }
    }
    // Characters that are not white space.
    void skip(qsizetype n) {
        pos += n;
        column += int(n);
    }
};

// The column text[pos] starts at.
int columnOf(QStringView text, qsizetype pos) {
    int column = 0;
    for (qsizetype p = 0; p < pos; ++p)
        column = text[p] == u'\t' ? LineReader::nextTabStop(column) : column + 1;
    return column;
}

// A message's text as it stands under its turn, read block by block as CommonMark reads it
// (with tables): its headings move down (a setext one becomes ATX) and a fence left open is
// closed at its end, inside its containers. Where md4c, the reader Qt uses, reads a line
// otherwise than CommonMark, the line is written so that both read it alike.
class MessageBody {
public:
    explicit MessageBody(const QString& text);
    QString markdown() const;

private:
    struct Container {
        bool quote = false;
        int width = 0;          // a list item's: the indent its lines continue it with
        bool hasContent = true; // a list item begun blank ends at a blank line
    };
    enum class Leaf { none, paragraph, fence, indentedCode };
    struct Edit {
        qsizetype from = 0;
        qsizetype length = 0;
        QString text;
    };

    // Reads line i; false when nothing but containers' markers is on it.
    bool _read(qsizetype i);
    // After an empty list item's blank lines md4c 0.4.8 takes the item's indent off the next
    // line, which CommonMark reads outside the item as it is. When that line is indented into
    // the item, the blank lines (from line i) are dropped: it is the item's text to both.
    bool _dropBlanksAfterEmptyItem(qsizetype i);
    bool _continues(const Container& container, LineReader& line) const;
    // Closes the containers line i did not continue.
    void _closeUnmatched() { _open.resize(_matched); }
    // A blank line before line i, inside the containers it continues.
    void _separate(qsizetype i, const LineReader& line);
    // A line closing the fence open, inside all the containers open.
    QString _closingFence() const;
    void _toAtx(qsizetype underline, int level);

    QStringList _lines;
    QList<QList<Edit>> _edits;  // of each line, apart from one another
    QList<QStringList> _before; // lines put before each
    QList<bool> _kept;
    QList<Container> _open;
    qsizetype _matched = 0;
    Leaf _leaf = Leaf::none;
    Fence _fence;
    QList<std::pair<qsizetype, qsizetype>> _paragraph; // its lines, where the text starts
    bool _mayBeTable = false;
};

MessageBody::MessageBody(const QString& text) {
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(u'\r', u'\n');
    _lines = normalized.split(u'\n');
    while (!_lines.isEmpty() && onlySpaces(_lines.front()))
        _lines.removeFirst();
    while (!_lines.isEmpty() && onlySpaces(_lines.back()))
        _lines.removeLast();
    _edits.resize(_lines.size());
    _kept = QList<bool>(_lines.size(), true);
    _before.resize(_lines.size());
    for (qsizetype i = 0; i < _lines.size(); ++i) {
        if (!_kept[i])
            continue;
        const bool content = _read(i);
        for (qsizetype k = 0; k < _open.size(); ++k)
            _open[k].hasContent = _open[k].hasContent || content || k + 1 < _open.size();
    }
}

QString MessageBody::markdown() const {
    QStringList lines;
    for (qsizetype i = 0; i < _lines.size(); ++i) {
        lines.append(_before[i]);
        if (!_kept[i])
            continue;
        QString line = _lines[i];
        QList<Edit> edits = _edits[i];
        std::sort(edits.begin(), edits.end(),
                  [](const Edit& a, const Edit& b) { return a.from > b.from; });
        for (const Edit& edit : std::as_const(edits))
            line.replace(edit.from, edit.length, edit.text);
        lines.append(line);
    }
    if (_leaf == Leaf::fence)
        lines.append(_closingFence());
    return lines.join(u'\n');
}

bool MessageBody::_continues(const Container& container, LineReader& line) const {
    qsizetype start = 0;
    const int indent = line.indent(&start);
    if (container.quote) {
        if (indent >= kCodeIndent || start == line.text.size() || line.text[start] != u'>')
            return false;
        line.skipIndent();
        line.skip(1);
        if (line.pos < line.text.size() && isSpace(line.text[line.pos]))
            line.skipColumns(1);
        return true;
    }
    if (start == line.text.size()) {
        if (!container.hasContent)
            return false;
        line.skipIndent();
        return true;
    }
    if (indent < container.width)
        return false;
    line.skipColumns(container.width);
    return true;
}

bool MessageBody::_dropBlanksAfterEmptyItem(qsizetype i) {
    for (qsizetype j = i + 1; j < _lines.size(); ++j) {
        LineReader line{_lines[j]};
        for (qsizetype k = 0; k + 1 < _open.size(); ++k)
            if (!_continues(_open[k], line))
                return false;
        if (line.isBlank())
            continue;
        if (line.indent() < _open.back().width)
            return false;
        for (qsizetype k = i; k < j; ++k)
            _kept[k] = false;
        return true;
    }
    return false;
}

bool MessageBody::_read(qsizetype i) {
    LineReader line{_lines[i]};
    _matched = 0;
    while (_matched < _open.size() && _continues(_open[_matched], line))
        ++_matched;
    if (_matched + 1 == _open.size() && !_open.back().quote && !_open.back().hasContent &&
        line.isBlank() && _dropBlanksAfterEmptyItem(i))
        return false;
    if (_leaf == Leaf::fence) {
        if (_matched == _open.size()) {
            qsizetype start = 0;
            if (line.indent(&start) < kCodeIndent && closesFence(line.text.mid(start), _fence)) {
                _leaf = Leaf::none;
                // md4c 0.4.8 takes only spaces after a closing fence.
                const qsizetype end = start + runOf(line.text.mid(start), _fence.mark);
                _edits[i].append({end, line.text.size() - end, {}});
            }
            return true;
        }
        // The fence ends with the containers the line leaves. md4c may read the line otherwise
        // (as the closing fence, or when indented as code as a paragraph or a fence) unless the
        // fence is closed first.
        if (!line.isBlank())
            _before[i].append(_closingFence());
        _leaf = Leaf::none;
    }
    if (_matched == _open.size() && _leaf == Leaf::indentedCode) {
        if (line.indent() >= kCodeIndent || line.isBlank())
            return true;
        _leaf = Leaf::none;
    }
    for (;;) {
        qsizetype start = 0;
        const int indent = line.indent(&start);
        const QStringView rest = line.text.mid(start);
        // A paragraph the line may continue, lazily too (a table only inside its containers),
        // and one it may interrupt.
        const bool inParagraph =
            _leaf == Leaf::paragraph && (!_mayBeTable || _matched == _open.size());
        const bool ownParagraph = inParagraph && _matched == _open.size();
        // Under what may be a table's rows a line reads as a row to some readers and as a
        // paragraph's line, or a block ending it, to others: after a blank line it reads the
        // same to all.
        const bool afterRows = ownParagraph && _mayBeTable;
        const Fence fence = fenceOpening(rest);
        if (rest.isEmpty()) {
            _closeUnmatched();
            _leaf = Leaf::none;
            return false;
        }
        if (indent >= kCodeIndent && !(inParagraph && fence.length)) {
            if (inParagraph) {
                _paragraph.append({i, start});
                return true;
            }
            // After a table's rows, in containers the line ends (md4c 0.4.8 reads it as a
            // paragraph or a fence).
            if (_leaf == Leaf::paragraph)
                _separate(i, line);
            _closeUnmatched();
            _leaf = Leaf::indentedCode;
            return true;
        }
        if (rest.front() == u'>') {
            _closeUnmatched();
            _leaf = Leaf::none;
            line.skipIndent();
            line.skip(1);
            qsizetype after = 0;
            const int spaces = line.indent(&after);
            if (spaces > 1 && spaces <= kCodeIndent && after < line.text.size()) {
                // On a quote's first line md4c takes up to four spaces after the '>' for the
                // quote, where CommonMark takes one: with one they read the rest alike.
                _edits[i].append({line.pos, after - line.pos, QStringLiteral(" ")});
                line.pos = after;
                ++line.column;
            } else if (spaces > 0) {
                line.skipColumns(1);
            }
            _open.append(Container{true});
            _matched = _open.size();
            continue;
        }
        if (const int level = atxLevel(rest)) {
            _edits[i].append({start, 0, QString(std::min(kShift, kDeepest - level), u'#')});
            if (afterRows)
                _separate(i, line);
            _closeUnmatched();
            _leaf = Leaf::none;
            return true;
        }
        if (fence.length) {
            // Under a paragraph md4c 0.4.8 opens a fence indented by four or more, where
            // CommonMark goes on with the paragraph: indented by three it is a fence to both.
            if (indent >= kCodeIndent)
                _edits[i].append({line.pos, start - line.pos,
                                  QString(line.column - columnOf(_lines[i], line.pos) + 3, u' ')});
            if (afterRows)
                _separate(i, line);
            _closeUnmatched();
            _leaf = Leaf::fence;
            _fence = fence;
            return true;
        }
        if (const int level = ownParagraph ? setextLevel(rest) : 0) {
            if (afterRows) {
                // A row, or a thematic break, to some; a setext heading to others.
                _separate(i, line);
                _leaf = Leaf::none;
                continue;
            }
            _toAtx(i, level);
            _leaf = Leaf::none;
            return true;
        }
        if (isThematicBreak(rest)) {
            _closeUnmatched();
            _leaf = Leaf::none;
            return true;
        }
        if (const ListMarker marker = listMarker(rest);
            marker.width && (!ownParagraph || _mayBeTable || marker.interruptsParagraph)) {
            if (afterRows && !marker.interruptsParagraph)
                _separate(i, line);
            _closeUnmatched();
            _leaf = Leaf::none;
            const int base = line.column;
            line.skipIndent();
            line.skip(marker.width);
            qsizetype after = 0;
            const int spaces = line.indent(&after);
            const bool blank = after == line.text.size();
            // Five spaces or more after the marker: one of them, the others make indented code.
            const int content = line.column + (blank || spaces > kCodeIndent ? 1 : spaces);
            if (blank)
                line.skipIndent();
            else
                line.skipColumns(content - line.column);
            _open.append(Container{false, content - base, !blank});
            _matched = _open.size();
            continue;
        }
        if (inParagraph) {
            // Lazily too: the containers it did not continue stay open.
            if (ownParagraph && _paragraph.size() == 1 && isDelimiterRow(rest))
                _mayBeTable = true;
            _paragraph.append({i, start});
            return true;
        }
        // Rows have no lazy lines; a paragraph has (when those rows are none to a reader).
        if (_leaf == Leaf::paragraph)
            _separate(i, line);
        _closeUnmatched();
        _leaf = Leaf::paragraph;
        _paragraph = {{i, start}};
        _mayBeTable = false;
        return true;
    }
}

QString MessageBody::_closingFence() const {
    QString out;
    for (const Container& container : _open)
        out += container.quote ? QStringLiteral("> ") : QString(container.width, u' ');
    return out + QString(_fence.length, _fence.mark);
}

void MessageBody::_separate(qsizetype i, const LineReader& line) {
    QString blank = _lines[i].left(line.pos);
    while (!blank.isEmpty() && isSpace(blank.back()))
        blank.chop(1);
    _before[i].append(blank);
}

void MessageBody::_toAtx(qsizetype underline, int level) {
    QStringList words;
    for (const auto& [line, start] : std::as_const(_paragraph))
        words.append(stripped(QStringView(_lines[line]).mid(start)).toString());
    const auto [first, start] = _paragraph.front();
    _edits[first].append({start, _lines[first].size() - start,
                          QString(level + kShift, u'#') + u' ' + headingText(words.join(u' '))});
    for (qsizetype k = 1; k < _paragraph.size(); ++k)
        _kept[_paragraph[k].first] = false;
    _kept[underline] = false;
}

QString oneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r')
            c = u' ';
    return stripped(line).toString();
}

} // namespace

QString QelMarkdownExport::toMarkdown(const QString& title,
                                      const QList<QelChatMessage>& messages) {
    QString out;
    if (const QString heading = oneLine(title); !heading.isEmpty())
        out += QStringLiteral("# ") + headingText(heading) + QStringLiteral("\n\n");
    for (const QelChatMessage& message : messages) {
        const QString author =
            qelTr(message.role() == QelChatRole::bot ? QStringLiteral("assitant")
                                                     : QStringLiteral("you"));
        out += QStringLiteral("## ") + author + QStringLiteral("\n\n");
        if (const QString body = MessageBody(message.text()).markdown(); !body.isEmpty())
            out += body + QStringLiteral("\n\n");
    }
    return out;
}

QString QelMarkdownExport::toMarkdown(const QelStoredConversation& stored) {
    QList<QelChatMessage> messages;
    messages.reserve(stored.messages.size());
    for (const QelStoredMessage& m : stored.messages)
        messages.append(m.message);
    return toMarkdown(stored.title, messages);
}
