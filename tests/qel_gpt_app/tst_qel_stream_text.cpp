#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <QTextLayout>
#include <QtTest>

#include <cmath>
#include <random>

namespace {

// About `length` characters of one kind of answer text.
QString textOf(const QString& kind, int length) {
    QString text;
    if (kind == "prose") {
        const QString sentence = "Ответ приходит по частям, растёт на глазах (и не ждёт). ";
        for (int i = 0; text.size() < length; ++i)
            text += sentence + (i % 9 == 8 ? "\n" : "");
    } else if (kind == "no spaces") {
        // A long address and base64 in one paragraph, then CJK without a space.
        text = "https://example.com/a/very/long/path/";
        const QString alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937 random(3);
        while (text.size() < length * 2 / 3)
            text += alphabet.at(int(random() % 64));
        text += "\n";
        while (text.size() < length)
            text += "流式回答一段一段地到达，文字不断增长。";
    } else if (kind == "tall fallback") {
        // Prose whose paragraphs end in a character drawn from a taller fallback face: every
        // line of the paragraph takes its height, the lines streamed before it too.
        const QString sentence = "Ответ приходит по частям, растёт на глазах. ";
        for (int i = 0; text.size() < length; ++i)
            text += sentence + (i % 9 == 8 ? "Конец。\n" : "");
    } else if (kind == "code") {
        for (int line = 0; text.size() < length; ++line) {
            QString row = QString("    if (value%1 > limit) { result.append(compute(value%1, "
                                  "\"label\")); }")
                              .arg(line);
            while (row.size() < 200)
                row += " /* more */";
            text += row.left(200) + "\n";
        }
    } else {
        const QString sentence = "هذا نص عربي طويل يصل على أجزاء (2024) ويكبر أمام القارئ. "
                                 "וגם קצת עברית, ועוד. ";
        for (int i = 0; text.size() < length; ++i)
            text += sentence + (i % 12 == 11 ? "\n" : "");
    }
    return text.left(length);
}

// The height of the text laid out in one piece per paragraph, as the widget lays it out.
int wholeHeight(const QString& text, const QFont& font, int width) {
    qreal height = 0;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(paragraph.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return int(std::ceil(height));
}

} // namespace

class TestQelStreamText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QelTheme::apply(); }
    void streamedEndsAsSetAtOnce_data();
    void streamedEndsAsSetAtOnce();
    void piecesWithinAFrameAreLaidOutOnce();
};

void TestQelStreamText::streamedEndsAsSetAtOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    for (const char* kind : {"prose", "no spaces", "tall fallback", "code", "right-to-left"})
        for (const int width : {230, 655})
            QTest::addRow("%s, %d px", kind, width) << QString(kind) << width;
}

// A long answer of each kind, appended in pieces of random length and laid out after each
// (or a few), ends with the text and height of the same text set at once, and of the text laid
// out whole; the last paragraph was cut into lines on the way.
void TestQelStreamText::streamedEndsAsSetAtOnce() {
    QFETCH(QString, kind);
    QFETCH(int, width);
    const QString text = textOf(kind, 2500);
    QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    if (kind == "tall fallback")
        QVERIFY(wholeHeight("Конец。", font, width) > wholeHeight("Конец", font, width));

    QelStreamText streamed;
    streamed.setFont(font);
    streamed.resize(width, 100);
    streamed.setText(QString());
    QCOMPARE(streamed.heightForWidth(width), QFontMetrics(font).height());
    std::mt19937 random(11);
    int maxSegments = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype size = std::min<qsizetype>(1 + random() % 24, text.size() - at);
        streamed.appendText(text.mid(at, size));
        at += size;
        if (random() % 3)
            streamed.flush();
        maxSegments = std::max(maxSegments, streamed.segmentCount());
    }
    streamed.flush();
    QCOMPARE(streamed.text(), text);

    QelStreamText atOnce;
    atOnce.setFont(font);
    atOnce.resize(width, 100);
    atOnce.setText(text);
    QCOMPARE(atOnce.text(), text);
    QCOMPARE(streamed.heightForWidth(width), atOnce.heightForWidth(width));
    QCOMPARE(streamed.heightForWidth(width), wholeHeight(text, font, width));
    // More layouts than paragraphs: lines were cut off as they were finished.
    QVERIFY2(maxSegments > text.count('\n') + 3, qPrintable(QString::number(maxSegments)));

    // Laid out again at another width, the streamed text is the text set at once.
    QCOMPARE(streamed.heightForWidth(width + 50), atOnce.heightForWidth(width + 50));
}

void TestQelStreamText::piecesWithinAFrameAreLaidOutOnce() {
    QelStreamText text;
    text.resize(300, 100);
    text.setText("Начало ответа.");
    const int layouts = text.layoutCount();
    for (int i = 0; i < 50; ++i)
        text.appendText(" ещё");
    QVERIFY(text.hasPendingText());
    QCOMPARE(text.layoutCount(), layouts);
    QTRY_VERIFY(!text.hasPendingText()); // at the end of the frame
    QVERIFY2(text.layoutCount() - layouts <= 3, qPrintable(QString::number(text.layoutCount())));
    QCOMPARE(text.text(), "Начало ответа." + QString(" ещё").repeated(50));
}

QTEST_MAIN(TestQelStreamText)
#include "tst_qel_stream_text.moc"
