/*
 * Checks a cache of laid out text documents: that one prepared on a worker thread equals one
 * measured here, that the memory kept stays under a bound, and that text, mode and width together
 * pick the entry. The tests share generated Markdown texts and read the cache through its heights,
 * where -1 means not known. A document leaves the cache with take() and may come back with give(),
 * while its height stays known in between.
 */
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_document.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

// Adds whole sections until the length is reached, so the text is at least that long and usually a
// little longer. The seed stands in every heading, which keeps texts of different seeds from
// sharing an entry.
QString answerOf(int length, int seed) {
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += QString("## Часть %1.%2\n\nТекст с **разметкой** и `кодом`, и ещё довольно "
                        "длинное продолжение абзаца, чтобы он переносился.\n\n")
                    .arg(seed)
                    .arg(i);
    return text;
}

} // namespace

class TestQelLayoutCache : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QelTheme::apply(); }
    void preparedElsewhereIsTheSameAsLaidOutHere_data();
    void preparedElsewhereIsTheSameAsLaidOutHere();
    void memoryStaysWithinItsBound();
    void eachWidthIsAnEntryOfItsOwn();
};

void TestQelLayoutCache::preparedElsewhereIsTheSameAsLaidOutHere_data() {
    // The mode travels as an int, which needs no metatype declaration, and is cast back in the
    // test.
    QTest::addColumn<int>("kind");
    QTest::newRow("answer") << int(QelLayoutCache::Mode::answer);
    QTest::newRow("typed") << int(QelLayoutCache::Mode::typed);
}

// A text laid out on a worker thread is handed over to this one, laid out as one built here,
// once; its height stays known after.
void TestQelLayoutCache::preparedElsewhereIsTheSameAsLaidOutHere() {
    QFETCH(int, kind);
    const auto mode = QelLayoutCache::Mode(kind);
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    const QString text = answerOf(30000, 1);
    const int width = 500;
    QelLayoutCache here;
    // Measured in a cache of its own, so that the second one starts empty and can know the height
    // only from the worker.
    const int expected = here.measure(text, mode, font, width);

    QelLayoutCache cache;
    QSignalSpy ready(&cache, &QelLayoutCache::ready);
    cache.prepare(text, mode, font, width);
    QVERIFY(cache.isPreparing(text, mode, font, width));
    cache.prepare(text, mode, font, width); // once is enough
    // Nothing has waited for the worker yet; the QTRY_COMPARE below runs the event loop until its
    // result arrives.
    QCOMPARE(cache.height(text, mode, font, width), -1);
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(ready[0][0].toString(), text);
    QCOMPARE(ready[0][1].toInt(), width);
    QVERIFY(!cache.isPreparing(text, mode, font, width));
    QVERIFY(cache.isReady(text, mode, font, width));
    QCOMPARE(cache.height(text, mode, font, width), expected);

    std::unique_ptr<QelMarkdownDocument> document = cache.take(text, mode, font, width);
    QVERIFY(document);
    // A QObject must be used in the thread it lives in, so the document has to have moved here
    // from the worker's.
    QCOMPARE(document->thread(), QThread::currentThread());
    QCOMPARE(int(document->textWidth()), width);
    QCOMPARE(document->laidOutHeight(), expected);
    QVERIFY(!cache.take(text, mode, font, width)); // handed over once
    QCOMPARE(cache.height(text, mode, font, width), expected);
    QCOMPARE(cache.documentCount(), 0);
}

// Documents kept take memory: past the bound the least recently used go, and what is in use
// stays.
void TestQelLayoutCache::memoryStaysWithinItsBound() {
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    // Room for about four texts. They run slightly over 20000 characters, so fewer may fit, which
    // is why the count below is a range.
    const qint64 bound = 4 * QelLayoutCache::costOf(20000);
    QelLayoutCache cache(bound);
    QList<QString> texts;
    for (int i = 0; i < 12; ++i) {
        texts.append(answerOf(20000, i));
        cache.measure(texts.last(), QelLayoutCache::Mode::answer, font, 400);
        // The first one is looked at again and again: it stays.
        QVERIFY(cache.height(texts.first(), QelLayoutCache::Mode::answer, font, 400) > 0);
        // Checked after every insertion: measure() itself has to drop old documents, not some
        // later cleanup. By the end texts[1], untouched since it was added, is gone.
        QVERIFY2(cache.bytes() <= bound, qPrintable(QString::number(cache.bytes())));
    }
    QVERIFY(cache.documentCount() >= 2 && cache.documentCount() <= 4);
    QVERIFY(cache.isReady(texts.first(), QelLayoutCache::Mode::answer, font, 400));
    QVERIFY(cache.isReady(texts.last(), QelLayoutCache::Mode::answer, font, 400));
    QVERIFY(!cache.isReady(texts[1], QelLayoutCache::Mode::answer, font, 400));
    // Handed over and given back: counted once.
    const qint64 before = cache.bytes();
    auto document = cache.take(texts.last(), QelLayoutCache::Mode::answer, font, 400);
    QVERIFY(cache.bytes() < before);
    // give() gets no width, unlike the other calls: the document carries the one it was laid out
    // at.
    cache.give(texts.last(), QelLayoutCache::Mode::answer, font, std::move(document));
    QCOMPARE(cache.bytes(), before);
}

// A text at two widths, and as typed or rendered, is kept apart.
void TestQelLayoutCache::eachWidthIsAnEntryOfItsOwn() {
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    const QString text = answerOf(3000, 7);
    QelLayoutCache cache;
    const int wide = cache.measure(text, QelLayoutCache::Mode::answer, font, 700);
    const int narrow = cache.measure(text, QelLayoutCache::Mode::answer, font, 300);
    const int typed = cache.measure(text, QelLayoutCache::Mode::typed, font, 700);
    QVERIFY(narrow > wide);
    QVERIFY(typed != wide); // headings are text here
    QCOMPARE(cache.height(text, QelLayoutCache::Mode::answer, font, 700), wide);
    // This text is known as typed at 700 and as an answer at 300, yet neither may answer for typed
    // at 300.
    QCOMPARE(cache.height(text, QelLayoutCache::Mode::typed, font, 300), -1);
    QCOMPARE(int(cache.take(text, QelLayoutCache::Mode::answer, font, 300)->textWidth()), 300);
}

QTEST_MAIN(TestQelLayoutCache)
#include "tst_qel_layout_cache.moc"
