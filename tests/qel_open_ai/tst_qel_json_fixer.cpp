/*
 * Checks how QelJsonFixer cuts a stream of separated JSON frames that arrives in arbitrary chunks.
 * Each chunk gets a new fixer, and the unfinished tail passes from one to the next:
 * takeRemainder() gives it up after decode(), and the next constructor takes it. A table covers
 * the cut positions and the bad frames, and two loops feed long frames 16 bytes at a time to show
 * that each is delivered once.
 */
#include "qel_app_utils/utils/qel_log.h"
#include "qel_open_ai/utils/qel_json_fixer.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_log_capture.h"

#include <QtTest>

#include <optional>

namespace {

// The splitter's tables are written in text.
const QString kSeparator = QString::fromLatin1(qelChatSeparator());

// The tests compare this text with json.dump(), so qelChatFrame() has to write the same spacing
// and key order as dump() does.
QString frame(const QString& content, const QByteArray& mode = "append") {
    return QString::fromUtf8(qelChatFrame(content.toUtf8(), mode));
}

} // namespace

class TestQelJsonFixer : public QObject {
    Q_OBJECT

private slots:
    void splitsChunks_data();
    void splitsChunks();
    void longFrameInTinyChunksIsDeliveredOnce();
    void braceHeavyFrameIsParsedOnce();
};

void TestQelJsonFixer::splitsChunks_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("remainder"); // "<none>" when nothing is carried
    QTest::addColumn<int>("logged");

    const QString a = frame("A"), b = frame("B"), c = frame("C", "replace");
    QTest::newRow("two frames in one chunk")
        << QStringList{a + kSeparator + b + kSeparator} << QStringList{a, b} << QString("") << 0;
    QTest::newRow("frame over two chunks")
        << QStringList{a.left(10), a.mid(10) + kSeparator} << QStringList{a} << QString("") << 0;
    QTest::newRow("frame over three chunks")
        << QStringList{a.left(5), a.mid(5, 20), a.mid(25) + kSeparator} << QStringList{a}
        << QString("") << 0;
    // The frame is complete before its separator arrives. The separator that opens the third chunk
    // must then add neither a second copy nor an empty frame.
    QTest::newRow("chunk ends at the closing brace")
        << QStringList{a.left(12), a.mid(12), kSeparator + b + kSeparator} << QStringList{a, b}
        << QString("") << 0;
    // With no separator after it, b is delivered on its closing brace and no tail is left, whereas
    // a chunk ending in a separator leaves an empty one.
    QTest::newRow("last frame without a separator")
        << QStringList{a + kSeparator + b} << QStringList{a, b} << QString("<none>") << 0;
    QTest::newRow("bare line break between separators")
        << QStringList{a + kSeparator + "\n" + kSeparator + b + kSeparator} << QStringList{a, b}
        << QString("") << 0;
    QTest::newRow("leading separator")
        << QStringList{kSeparator + a + kSeparator} << QStringList{a} << QString("") << 0;
    QTest::newRow("separator split between chunks")
        << QStringList{a + kSeparator.left(6), kSeparator.mid(6) + b + kSeparator}
        << QStringList{a, b} << QString("") << 0;
    // The chunk ends just after the inner object: it looks complete but is not yet a frame.
    const qsizetype inner = c.indexOf("},") + 1;
    // The cut falls just behind the first brace followed by a comma: in {"a":{"b":1},"c":2}
    // indexOf gives 11, inner is 12 and the first chunk is {"a":{"b":1}.
    QTest::newRow("chunk cut after an inner brace")
        << QStringList{c.left(inner), c.mid(inner) + kSeparator} << QStringList{c} << QString("")
        << 0;
    QTest::newRow("unfinished tail is carried")
        << QStringList{a + kSeparator + b.left(20)} << QStringList{a} << b.left(20) << 0;
    QTest::newRow("frame that is not JSON is logged and skipped")
        << QStringList{a + kSeparator + "{not json}" + kSeparator + b + kSeparator}
        << QStringList{a, b} << QString("") << 1;
    // Neither half of the cut frame is delivered, and neither is logged; the frame after it must
    // still arrive.
    QTest::newRow("separator inside a string value splits that frame")
        << QStringList{frame("x" + kSeparator + "y") + kSeparator + b + kSeparator}
        << QStringList{b} << QString("") << 0;
    QTest::newRow("empty frame object")
        << QStringList{"{}" + kSeparator} << QStringList{"{}"} << QString("") << 0;
}

void TestQelJsonFixer::splitsChunks() {
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, frames);
    QFETCH(QString, remainder);
    QFETCH(int, logged);
    const QelLogCapture diag; // the tarvo.diag lines of this test

    QStringList got;
    std::optional<QelJsonFixer::Tail> carried;
    for (const QString& chunk : chunks) {
        QelJsonFixer fixer(
            kSeparator.toUtf8(),
            [&](const QelJson& json) { got.append(QString::fromStdString(json.dump())); },
            std::move(carried));
        fixer.decode(chunk.toUtf8());
        carried = fixer.takeRemainder();
    }
    QCOMPARE(got, frames);
    QCOMPARE(carried ? QString::fromUtf8(carried->text) : QStringLiteral("<none>"), remainder);
    QCOMPARE(diag.lines().size(), logged);
    for (const QString& line : diag.lines())
        QVERIFY(line.startsWith("QelJsonFixer failed to decode message JSON: {not json}"));
}

void TestQelJsonFixer::longFrameInTinyChunksIsDeliveredOnce() {
    // U+0416 takes two bytes in UTF-8, so the content alone is 400,000 bytes, or 25,000 chunks of
    // 16.
    const QString big = frame(QString(200000, QChar(0x0416)));
    const QByteArray bytes = big.toUtf8();
    QStringList got;
    std::optional<QelJsonFixer::Tail> carried;
    for (qsizetype at = 0; at < bytes.size(); at += 16) {
        QelJsonFixer fixer(
            kSeparator.toUtf8(),
            [&](const QelJson& json) { got.append(QString::fromStdString(json.dump())); },
            std::move(carried));
        fixer.decode(bytes.mid(at, 16) +
                     (at + 16 >= bytes.size() ? kSeparator.toUtf8() : QByteArray()));
        carried = fixer.takeRemainder();
    }
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first(), big);
}

// A code answer is full of "}": a chunk ending in one must not send the whole carried frame
// to the parser again, or a long frame in small reads costs quadratic time.
void TestQelJsonFixer::braceHeavyFrameIsParsedOnce() {
    QByteArray code; // lines of 39 bytes, so the chunk ends fall on every byte of a line
    // In a raw literal \n and \" stay two characters each. The loop ends with the first whole line
    // past the target: 2,565 lines, 100,035 bytes.
    while (code.size() < 100000)
        code += R"(if (a[i] == \"}\") { call({x: 12}); }\n)";
    const QByteArray big = frame(QString::fromLatin1(code), "replace").toUtf8();
    int offered = 0, delivered = 0;
    std::optional<QelJsonFixer::Tail> carried;
    for (qsizetype at = 0; at < big.size(); at += 16) {
        QelJsonFixer fixer = QelJsonFixer::forFrames(
            kSeparator.toUtf8(),
            [&](QByteArrayView text) {
                // Counted before the check, so a rejected attempt shows up in offered though not
                // in delivered.
                ++offered;
                if (!QelJson::accept(text.begin(), text.end()))
                    return false;
                ++delivered;
                return true;
            },
            std::move(carried));
        // No separator is appended in this test: the last closing brace alone has to bring the
        // delivery.
        QVERIFY(fixer.decode(big.mid(at, 16)));
        carried = fixer.takeRemainder();
    }
    QCOMPARE(delivered, 1);
    QCOMPARE(offered, 1);
    QVERIFY(!carried);
}

QTEST_GUILESS_MAIN(TestQelJsonFixer)
#include "tst_qel_json_fixer.moc"
