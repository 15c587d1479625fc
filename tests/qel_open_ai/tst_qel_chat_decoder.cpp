/*
 * Feeds QelChatDecoder byte chunks and checks the updates and errors it reports, along with what
 * feed and finish return. Most tests go through Run, which drives one decoder over a whole body
 * and keeps the results for comparison; the stop test holds its own decoder because its callback
 * has to reach it. The cases separate two kinds of failure: a badly formed update is reported and
 * reading goes on, while malformed UTF-8 or an oversized frame ends the answer. The message
 * catalogue is loaded once, before the tables that quote its texts are built.
 */
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"
#include "qel_open_ai/utils/qel_json_fixer.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_log_capture.h"

#include <QtTest>

#include <optional>

namespace {

// Runs chunks through one decoder and records what it reports.
struct Run {
    // The text of each update in order of arrival, not the accumulated answer: a "replace" update
    // adds an entry here and removes none.
    QStringList contents;
    QList<QelSdkChatUpdate> updates;
    QStringList errors;
    // True only if every chunk was accepted and finish agreed too, so a refusal at either stage
    // leaves it false.
    bool finished = false;

    // The callbacks capture this, which holds because the decoder is local and is gone before the
    // constructor returns.
    explicit Run(const QList<QByteArray>& chunks) {
        QelChatDecoder decoder(
            [this](const QelSdkChatUpdate& u) {
                updates.append(u);
                contents.append(u.message().content());
            },
            [this](const QelErrorPtr& e) {
                errors.append(QString::fromLatin1(e->typeName()) + ": " + e->description());
            });
        // After the first false from feed, the remaining chunks are skipped and finish is not
        // called, so errors holds just what was reported up to that point.
        bool readable = true;
        for (const QByteArray& chunk : chunks)
            if (readable)
                readable = decoder.feed(chunk);
        finished = readable && decoder.finish();
    }
};

} // namespace

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once for each
// row it added.
class TestQelChatDecoder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesUtf8AcrossChunks_data();
    void decodesUtf8AcrossChunks();
    void readsUpdates_data();
    void readsUpdates();
    void badUpdateIsReportedAndTheStreamGoesOn();
    void unfinishedTailIsDroppedAtTheEnd();
    void stopHaltsDeliveryWithinAChunk();
    void frameOverTheLimitEndsTheAnswer_data();
    void frameOverTheLimitEndsTheAnswer();
};

// Qt Test runs this before any data slot, and decodesUtf8AcrossChunks_data already needs the
// catalogue for its qelTr texts.
void TestQelChatDecoder::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot()); // the texts people read
}

void TestQelChatDecoder::decodesUtf8AcrossChunks_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<QString>("error"); // the one error expected ("type: text"), or empty

    const QString notUtf8 = "QelTransportError: " + qelTr("chatAnswer.notUtf8");

    const QByteArray privet = qelChatPiece("Привет");   // two-byte characters
    // "П" takes bytes 0 and 1 and "р" bytes 2 and 3, so an offset of 3 cuts between the two bytes
    // of "р". This relies on the helper writing raw UTF-8: with escaped text indexOf would give -1
    // and the cut would land at 2, outside the word.
    const qsizetype inP = privet.indexOf("Привет") + 3; // inside "р"
    QTest::newRow("Cyrillic character split between chunks")
        << QList<QByteArray>{privet.left(inP), privet.mid(inP)} << QStringList{"Привет"}
        << QString();
    const QByteArray wide = qelChatPiece("€ 😀"); // three- and four-byte characters
    // The first chunk ends after one of the three bytes of "€"; the second brings the other two,
    // the space and half of the four-byte emoji; the third brings the rest.
    const qsizetype euro = wide.indexOf("€") + 1, smile = wide.indexOf("😀") + 2;
    QTest::newRow("wide characters over three chunks")
        << QList<QByteArray>{wide.left(euro), wide.mid(euro, smile - euro), wide.mid(smile)}
        << QStringList{"€ 😀"} << QString();
    // Splits the separator and the JSON syntax as well as each character, so no state may depend
    // on where a chunk ends.
    QTest::newRow("one byte at a time")
        << [&] {
               QList<QByteArray> bytes;
               for (char c : privet)
                   bytes.append(QByteArray(1, c));
               return bytes;
           }()
        << QStringList{"Привет"} << QString();
    QTest::newRow("malformed byte stops the stream")
        << QList<QByteArray>{qelChatPiece("a"), qelChatFrame("b\xff") + qelChatSeparator(),
                             qelChatPiece("c")}
        << QStringList{"a"} << notUtf8;
    // Good frames stand on both sides of the bad byte in a single chunk: "a" must still be
    // delivered, and "c" must not.
    QTest::newRow("malformed byte in the piece that brings a good frame")
        << QList<QByteArray>{qelChatPiece("a") + qelChatFrame("b\xff") + qelChatSeparator() +
                             qelChatPiece("c")}
        << QStringList{"a"} << notUtf8;
    // C0 AF spells "/" (2F) in two bytes where one is enough, which UTF-8 forbids.
    QTest::newRow("overlong encoding is malformed")
        << QList<QByteArray>{qelChatFrame("\xc0\xaf") + qelChatSeparator()} << QStringList{}
        << notUtf8;
    // D0 opens a two-byte character, so it is no error while more bytes may follow; only the end
    // of the body makes it one.
    QTest::newRow("body ends inside a character")
        << QList<QByteArray>{qelChatPiece("a") + "\xd0"} << QStringList{"a"}
        << "QelTransportError: " + qelTr("chatAnswer.endsInsideCharacter");
    // The "z" puts the mark in mid-text, and the cut puts it at the start of the second chunk,
    // where a decoder that treated each chunk as a new text would strip it as a header.
    const QByteArray bom = qelChatFrame("z\xef\xbb\xbf") + qelChatSeparator();
    const qsizetype atBom = bom.indexOf("\xef");
    QTest::newRow("byte order mark at a chunk start stays text")
        << QList<QByteArray>{bom.left(atBom), bom.mid(atBom)}
        << QStringList{"z" + QString(QChar(0xFEFF))} << QString();
}

void TestQelChatDecoder::decodesUtf8AcrossChunks() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, contents);
    QFETCH(QString, error);

    Run run(chunks);
    QCOMPARE(run.contents, contents);
    if (error.isEmpty()) {
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QVERIFY(run.finished);
    } else {
        // Exactly one error is allowed, so a decoder that reported the same failure twice would
        // fail here.
        QCOMPARE(run.errors, QStringList{error});
        QVERIFY(!run.finished);
    }
}

void TestQelChatDecoder::readsUpdates_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("type");

    const int append = QelSdkTextUpdateMode::append, replace = QelSdkTextUpdateMode::replace;
    const int ok = QelSdkMessageType::ok, error = QelSdkMessageType::error;
    QTest::newRow("append") << qelChatFrame("t") << true << append << ok;
    QTest::newRow("replace") << qelChatFrame("t", "replace") << true << replace << ok;
    // Mode names are case-sensitive, and any unknown text falls back to append. A mode that is
    // absent or not a text is an error instead, as the rows further down show.
    QTest::newRow("REPLACE reads as append")
        << qelChatFrame("t", "REPLACE") << true << append << ok;
    QTest::newRow("unknown mode reads as append")
        << qelChatFrame("t", "x") << true << append << ok;
    QTest::newRow("type error")
        << QByteArray(R"({"message":{"role":"a","content":"t","type":"error"},"mode":"append"})")
        << true << append << error;
    // Unlike mode, a type of the wrong JSON kind is tolerated and does not cost the update.
    QTest::newRow("type of another kind reads as ok")
        << QByteArray(R"({"message":{"role":"a","content":"t","type":5},"mode":"append"})")
        << true << append << ok;
    // The zeros in invalid rows are fillers: readsUpdates returns before it looks at mode and
    // type.
    QTest::newRow("mode absent")
        << QByteArray(R"({"message":{"role":"a","content":"t"}})") << false << 0 << 0;
    QTest::newRow("mode not a text")
        << QByteArray(R"({"message":{"role":"a","content":"t"},"mode":1})") << false << 0 << 0;
    QTest::newRow("message not an object")
        << QByteArray(R"({"message":"t","mode":"append"})") << false << 0 << 0;
    // Of repeated keys the last one counts, so this row fails on the text "t" and the row with the
    // order reversed is valid.
    QTest::newRow("message repeated, the last one a text")
        << QByteArray(R"({"message":{"role":"a","content":"t"},"message":"t","mode":"append"})")
        << false << 0 << 0;
    QTest::newRow("message repeated, the last one an object")
        << QByteArray(R"({"message":"t","message":{"role":"a","content":"t"},"mode":"append"})")
        << true << append << ok;
    QTest::newRow("content not a text")
        << QByteArray(R"({"message":{"role":"a","content":null},"mode":"append"})") << false << 0
        << 0;
    QTest::newRow("role absent")
        << QByteArray(R"({"message":{"content":"t"},"mode":"append"})") << false << 0 << 0;
}

void TestQelChatDecoder::readsUpdates() {
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(int, mode);
    QFETCH(int, type);

    Run run({json + qelChatSeparator()});
    // Holds for invalid rows too, since a bad update must not end the stream.
    QVERIFY(run.finished);
    if (!valid) {
        QCOMPARE(run.updates.size(), 0);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().startsWith("QelJsonTypeError"), qPrintable(run.errors[0]));
        return;
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.updates.size(), 1);
    QCOMPARE(run.updates[0].mode(), QelSdkTextUpdateMode(QelSdkTextUpdateMode::Value(mode)));
    QCOMPARE(run.updates[0].message().type(), QelSdkMessageType(QelSdkMessageType::Value(type)));
    QCOMPARE(run.updates[0].message().content(), QString("t"));
}

void TestQelChatDecoder::badUpdateIsReportedAndTheStreamGoesOn() {
    // The middle frame lacks "mode" and shares its chunk with a good one, so the decoder has to
    // carry on both within a chunk and into the next.
    Run run({qelChatPiece("a") + R"({"message":{"role":"a","content":"b"}})" + qelChatSeparator(),
             qelChatPiece("c", "replace")});
    QCOMPARE(run.contents, (QStringList{"a", "c"}));
    QCOMPARE(run.errors.size(), 1);
    QVERIFY(run.errors.first().contains("mode"));
    QVERIFY(run.finished);
}

void TestQelChatDecoder::unfinishedTailIsDroppedAtTheEnd() {
    // Must exist before Run, whose constructor does all the decoding and so also triggers the log
    // line.
    const QelLogCapture diag; // the tarvo.diag lines of this test
    Run run({qelChatPiece("a") + qelChatFrame("b").left(15)});
    QCOMPARE(run.contents, QStringList{"a"});
    QVERIFY(run.errors.isEmpty());
    QVERIFY(run.finished);
    QCOMPARE(diag.lines().size(), 1);
    // The 15 is the length given to left(15): the bytes after the last separator, not the whole
    // body.
    QVERIFY(diag.lines().first().startsWith("QelChatDecoder dropped an unfinished frame of 15"));

    // A fresh body starts clean: its first frame is whole.
    Run next({qelChatPiece("c")});
    QCOMPARE(next.contents, QStringList{"c"});
}

void TestQelChatDecoder::stopHaltsDeliveryWithinAChunk() {
    QStringList got;
    // Null until it is set below, so nothing may be fed before that; the callback dereferences it.
    QelChatDecoder* self = nullptr;
    QelChatDecoder decoder(
        [&](const QelSdkChatUpdate& u) {
            got.append(u.message().content());
            self->stop();
        },
        [](const QelErrorPtr&) { QFAIL("no error expected"); });
    self = &decoder;
    // Both pieces arrive in one call, so stop has to take effect between two frames already at
    // hand; from then on feed keeps answering false.
    QVERIFY(!decoder.feed(qelChatPiece("a") + qelChatPiece("b")));
    QCOMPARE(got, QStringList{"a"});
    QVERIFY(!decoder.feed(qelChatPiece("c")));
    QCOMPARE(got, QStringList{"a"});
}

// A server trickling bytes without a separator must not grow the carried text without bound.
void TestQelChatDecoder::frameOverTheLimitEndsTheAnswer_data() {
    QTest::addColumn<qsizetype>("size"); // of the frame that follows qelChatFrame("a")
    QTest::addColumn<bool>("separated"); // the frame is followed by its separator
    QTest::addColumn<bool>("fits");
    const qsizetype max = QelJsonFixer::maxFrameBytes;
    // A tail of exactly the limit is accepted and then dropped at the end like any unfinished
    // frame; one byte more is an error.
    QTest::newRow("carried tail at the limit") << max << false << true;
    QTest::newRow("carried tail over the limit") << max + 1 << false << false;
    QTest::newRow("whole frame over the limit") << max + 1 << true << false;
}

void TestQelChatDecoder::frameOverTheLimitEndsTheAnswer() {
    QFETCH(qsizetype, size);
    QFETCH(bool, separated);
    QFETCH(bool, fits);
    QByteArray big = qelChatFrame("b");
    // Pads with as many x as are missing, so that the frame, braces included, is exactly size
    // bytes long.
    big.insert(big.indexOf("b"), QByteArray(size - big.size(), 'x'));
    QCOMPARE(big.size(), size);
    QList<QByteArray> chunks{qelChatPiece("a")};
    if (separated) {
        chunks.append(big + qelChatSeparator() + qelChatPiece("c"));
    } else {
        // Overwriting the last byte instead of cutting it off keeps the size exact.
        big.back() = ' '; // the closing brace never comes
        // With the 16 MiB named in the error below, the row at the limit makes 16 chunks of 1 MiB,
        // and the row over it a 17th of a single byte.
        for (qsizetype at = 0; at < big.size(); at += 1 << 20) // as network reads bring it
            chunks.append(big.mid(at, 1 << 20));
    }
    Run run(chunks);
    QCOMPARE(run.contents, QStringList{"a"});
    if (fits) {
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QVERIFY(run.finished);
        return;
    }
    // The text is spelled out instead of taken through qelTr, so a change of wording or of the
    // stated limit shows up here.
    QCOMPARE(run.errors,
             QStringList{"QelFormatError: Часть ответа длиннее 16 МиБ, остальное не прочитано."});
    QVERIFY(!run.finished);
}

QTEST_GUILESS_MAIN(TestQelChatDecoder)
#include "tst_qel_chat_decoder.moc"
