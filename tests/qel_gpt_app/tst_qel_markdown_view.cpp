/*
 * Runs answers in Markdown through measuring, layout on a worker, display and painting, then
 * inspects the resulting text document for files opened, text shown, tables built and code boxes.
 * Each test takes its rows from the slot of the same name ending in _data. The first two tests
 * pass their text to one shared helper that visits the ways an answer is drawn, then build a fresh
 * view whose document they examine. The third shows a view in a window and presses its copy
 * buttons, going through the system clipboard. The theme and the catalogue must be set up before
 * any of them.
 */
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "tests/support/qel_test_wait.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

// Files opened in the watched folders, by name, since the watch began.
class OpenWatch {
public:
    OpenWatch() {
#ifdef Q_OS_LINUX
        // Non-blocking is essential: opened() reads until nothing is left, and on a blocking
        // descriptor that last read would hang the test.
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
    }
    ~OpenWatch() {
#ifdef Q_OS_LINUX
        if (_fd >= 0)
            close(_fd);
#endif
    }
    // The object owns the descriptor and closes it once; a copy would close the same number a
    // second time.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Covers the folder itself, not folders below it. Several calls add to the same descriptor, so
    // opened() reports all watched folders together. False means nothing is being watched, and a
    // caller must check it, since an empty list from opened() would then prove nothing.
    bool watch(const QString& folder) {
#ifdef Q_OS_LINUX
        return _fd >= 0 &&
               inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_OPEN) >= 0;
#else
        Q_UNUSED(folder)
        return false;
#endif
    }

    // Empties the queue, so a second call gives only what was opened since the first. Names come
    // without their folder, which is why the probe files have different names in the two folders.
    QStringList opened() {
        QStringList names;
#ifdef Q_OS_LINUX
        // The records are read in place through a cast, so the buffer needs their alignment. It
        // must also hold at least one record with the longest file name, or read() fails.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(_fd, buffer, sizeof buffer);
            // An empty queue shows up as -1 here, not as 0, so both end the loop.
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) // a file in the folder, not the folder itself
                    names.append(QFile::decodeName(event->name));
                // Records vary in size: len counts the name with its padding. With a 16-byte
                // header and a len of 16, the next record starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
#endif
        return names;
    }

private:
    int _fd = -1;
};

// The text and the font are taken by value because the coroutine is suspended while the worker
// runs, and references could outlive what they refer to.
QCoro::Task<> prepareThenMark(QString text, QFont font, int width, bool* done) {
    co_await QelLayoutCache::shared()->prepared(text, QelLayoutCache::Mode::answer, font, width);
    *done = true;
}

// The whole life of an answer in the program: measured by the list at two widths, laid out on
// a worker, shown in its message and in a view of its own, painted.
void showEverywhere(const QString& text) {
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    const QelChatMessage message(QelChatRole::bot, text, true);
    // This widget holds a short user message of its own; heightFor() is given the answer, so a
    // message is measured by a widget that does not show it.
    QelChatMessageWidget measuring(QelChatMessage(QelChatRole::user, "a", true), true);
    measuring.heightFor(message, 700);
    measuring.heightFor(message, 320);
    bool prepared = false;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, and the flag tells when it is done.
    prepareThenMark(text, font, 611, &prepared);
    // The wait runs the event loop, which lets the coroutine resume. A failure here leaves only
    // this function; the calling test is marked as failed but goes on to its next line.
    QTRY_VERIFY_WITH_TIMEOUT(prepared, 120000);

    QWidget window;
    window.resize(700, 600);
    auto* layout = new QVBoxLayout(&window);
    // Both widgets get the window as parent through the layout, so they are destroyed with it when
    // the function returns.
    auto* shown = new QelChatMessageWidget(message, true);
    auto* alone = new QelMarkdownView;
    alone->setMarkdown(text);
    layout->addWidget(shown);
    layout->addWidget(alone);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Painting happens here for certain, into a pixmap, whatever the platform has drawn so far.
    // The two calls after it ask for heights at widths other than the one shown.
    window.grab();
    alone->heightForWidth(333);
    shown->heightForWidth(444);
}

// Goes through the frames level by level from the root, so a table inside another table's cell or
// inside any other frame is found too.
QList<QTextTable*> tablesOf(QTextDocument* document) {
    QList<QTextTable*> tables;
    QList<QTextFrame*> frames{document->rootFrame()};
    while (!frames.isEmpty()) {
        QTextFrame* frame = frames.takeFirst();
        if (auto* table = qobject_cast<QTextTable*>(frame))
            tables.append(table);
        frames.append(frame->childFrames());
    }
    return tables;
}

} // namespace

class TestQelMarkdownView : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The helper takes its font from the theme, so the theme has
    // to be applied by then.
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }

    void answersOpenNoFile_data();
    void answersOpenNoFile();
    void hostileAnswersAreShown_data();
    void hostileAnswersAreShown();
    void eachCodeBlockIsABoxOfItsOwn_data();
    void eachCodeBlockIsABoxOfItsOwn();
};

void TestQelMarkdownView::answersOpenNoFile_data() {
    QTest::addColumn<QString>("text");      // %1: the probe folder; %2: the same as a file URL
    QTest::addColumn<QStringList>("shown"); // texts the answer shows in place of its images
    QTest::newRow("absolute path") << "Схема: ![схема](%1/a.png) ниже." << QStringList{"схема"};
    QTest::newRow("relative path") << "![рядом](d.png)" << QStringList{"рядом"};
    QTest::newRow("file URL") << "![файл](%2/b.png \"подпись\")" << QStringList{"файл"};
    QTest::newRow("network share") << "![общая](//probe-host/share/a.png) и "
                                      "![общая 2](\\\\probe-host\\share\\a.png)"
                                   << QStringList{"общая", "общая 2"};
    // With no Markdown description to fall back on, the tag itself must appear as text. The second
    // expected string, d.png, occurs only in the inline tag, so both tags are covered.
    QTest::newRow("raw HTML image")
        << "<img src=\"%1/c.png\" alt=\"html\">\n\nи в строке <img src=\"d.png\">"
        << QStringList{"<img src=", "d.png"};
    QTest::newRow("in a link, a table, a list and a heading")
        << "# ![заголовок](%1/a.png)\n\n[![ссылка](d.png)](https://example.org)\n\n"
           "| a |\n|---|\n| ![ячейка](%2/b.png) |\n\n- ![пункт](%1/c.png)\n"
        << QStringList{"заголовок", "ссылка", "ячейка", "пункт"};
    // The description is expected as plain words, with the asterisks of the emphasis gone.
    QTest::newRow("emphasis in the description")
        << "![*важная* схема](%1/a.png)" << QStringList{"важная схема"};
}

// An answer that names files as images (by path, relative name, file URL, network share or in
// raw HTML) makes the program open none of them, wherever it is measured, laid out or shown:
// the image is shown as its description.
void TestQelMarkdownView::answersOpenNoFile() {
#ifndef Q_OS_LINUX
    QSKIP("watches file opens with inotify");
#endif
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    QTemporaryDir probes;
    QTemporaryDir here; // the current folder, where a relative name leads
    QVERIFY(probes.isValid() && here.isValid());
    // The files must exist, since an attempt to open a missing name raises no open event and would
    // pass unnoticed.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    for (const char* name : {"a.png", "b.png", "c.png"})
        QVERIFY(red.save(probes.filePath(name)));
    QVERIFY(red.save(here.filePath("d.png")));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(here.path()));
    // Restores the folder on an early return from a failed check as well. Declared after the
    // temporary folder, it runs before that folder is deleted, so the process never stands in a
    // removed one.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
    // Both values go in with one call, so a percent sign and digit within the first path are not
    // taken for the second placeholder.
    const QString answer = text.arg(probes.path(), QUrl::fromLocalFile(probes.path()).toString());

    // The watch starts after the images are saved, or writing them would count as opening them.
    OpenWatch watch;
    QVERIFY(watch.watch(probes.path()));
    QVERIFY(watch.watch(here.path()));
    showEverywhere(answer);
    QelMarkdownView view;
    view.setMarkdown(answer);
    // Giving the view its full height for this width makes the grab below paint the whole answer,
    // not just its top.
    view.resize(500, view.heightForWidth(500));
    view.grab();
    QCOMPARE(watch.opened(), QStringList());

    QelMarkdownDocument* document = view.answer();
    QCOMPARE(document->refusedResources(), 0); // nothing even asked for
    const QString plain = document->toPlainText();
    // Qt's document stands this character in its plain text for an embedded object, so its absence
    // means no image was inserted. The loop at the end checks the same through the character
    // formats.
    QVERIFY2(!plain.contains(QChar::ObjectReplacementCharacter), qPrintable(plain));
    for (const QString& description : shown)
        QVERIFY2(plain.contains(description), qPrintable(plain));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
}

void TestQelMarkdownView::hostileAnswersAreShown_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("last"); // the last words of the answer, shown
    // True if the answer keeps its Markdown structure, false if it is expected as source text,
    // with its list or table marks visible.
    QTest::addColumn<bool>("rendered");

    const QString tables = QString("<table><tr><td>").repeated(60) + "дно" +
                           QString("</td></tr></table>").repeated(60);
    QTest::newRow("60 nested HTML tables") << tables << "дно" << true;
    QTest::newRow("200 nested quotes") << QString(">").repeated(200) + " дно"
                                       << "дно" << true;
    QString bullets, numbers;
    for (int i = 0; i < 200; ++i) {
        // A nested item must start where its parent's text does: two columns further for a bullet,
        // three for a number. Level 3 is thus indented by 6 spaces here and by 9 in the numbered
        // list.
        bullets += QString(" ").repeated(2 * i) + "- уровень " + QString::number(i) + "\n";
        numbers += QString(" ").repeated(3 * i) + "1. уровень " + QString::number(i) + "\n";
    }
    QTest::newRow("200 nested lists") << bullets << "уровень 199" << true;
    QTest::newRow("200 nested numbered lists") << numbers << "уровень 199" << true;
    QTest::newRow("200 quotes and lists in turn") << QString("> - ").repeated(200) + "дно"
                                                  << "дно" << true;
    QString table = "| № | a | b |\n|---|---|---|\n";
    for (int i = 0; i < 1000; ++i)
        table += QString("| %1 | x | y |\n").arg(i);
    QTest::newRow("1,000-row table") << table << "999" << true;
    QString longTable = "| № | a | b |\n|---|---|---|\n";
    for (int i = 0; i < 5000; ++i)
        longTable += QString("| %1 | x | y |\n").arg(i);
    // Because this one stays source text, the expected ending includes the pipes around the
    // number.
    QTest::newRow("5,000-row table") << longTable << "| 4999 |" << false;
    QTest::newRow("10,000-column table")
        << "|" + QString(" к |").repeated(10000) + "\n|" + QString("---|").repeated(10000) +
               "\n|" + QString(" я |").repeated(10000) + "\n"
        << "я |" << false;
    QString items;
    for (int i = 0; i < 10000; ++i)
        items += QString("- пункт %1\n").arg(i);
    QTest::newRow("10,000-item list") << items << "пункт 9999" << false;
    // Ten digits repeated 10,000 times without a space, so lines can fit only if they are broken
    // inside the word.
    QTest::newRow("100,000-character line") << QString("0123456789").repeated(10000) + "конец"
                                            << "конец" << true;
}

// Answers built to stall a renderer are shown, measured and laid out, and end: HTML is text,
// structure deeper or longer than a reader can use is shown flatter, and every line fits.
void TestQelMarkdownView::hostileAnswersAreShown() {
    QFETCH(QString, text);
    QFETCH(QString, last);
    QFETCH(bool, rendered);
    showEverywhere(text);

    QelMarkdownView view;
    view.setMarkdown(text);
    const int width = 500;
    view.resize(width, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.grab();
    QelMarkdownDocument* document = view.answer();
    const QString plain = document->toPlainText();
    QVERIFY(plain.contains(last));
    // A table is expected in the 1,000-row case alone. The two oversized ones are text, and the
    // nested HTML must yield none although it consists of table tags.
    QCOMPARE(tablesOf(document).isEmpty(), !(rendered && text.startsWith("| №")));
    if (text.startsWith("<table>"))
        QVERIFY(plain.startsWith("<table><tr><td><table>")); // raw HTML is text
    // The last words lie inside the width, with room for at least a few characters.
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    const QRectF lastBlock = document->documentLayout()->blockBoundingRect(end.block());
    // Catches indentation that grows with depth: at just 3 pixels a level, 200 levels would start
    // the text at 600, beyond the 500 available, while the limit here is 250.
    QVERIFY2(lastBlock.left() < width / 2, qPrintable(QString::number(lastBlock.left())));
    // The ideal width is what the laid-out text really takes up, so a larger value means that some
    // line sticks out.
    QVERIFY(document->idealWidth() <= width);
    QVERIFY(view.heightForWidth(width) > 0);
    // A list or a table too large for Qt's document to build in time is shown as its text.
    QCOMPARE(plain.contains("- пункт 0") || plain.contains("|---|"), !rendered);
}

void TestQelMarkdownView::eachCodeBlockIsABoxOfItsOwn_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("two, no language") << "```\nfirst()\n```\n```\nsecond()\n```\n"
                                      << QStringList{"first()", "second()"};
    QTest::newRow("two, same language") << "```cpp\nint a;\n\nint b;\n```\n\n```cpp\nint c;\n```\n"
                                        << QStringList{"int a;\n\nint b;", "int c;"};
    QTest::newRow("three, mixed")
        << "```python\nprint(1)\n```\n```\nplain\ntext\n```\n~~~python\nprint(3)\n~~~\n"
        << QStringList{"print(1)", "plain\ntext", "print(3)"};
    // Blank lines are treated differently at the two ends: the one after ls is dropped, while the
    // one before cd is kept as a leading line break.
    QTest::newRow("three, same language, blank lines at their ends")
        << "```sh\nls\n\n```\n```sh\n\ncd /\n```\n```sh\npwd\n```\nПосле."
        << QStringList{"ls", "\ncd /", "pwd"};
    QTest::newRow("fenced then indented") << "```\nfenced\n```\n\n    indented\n"
                                          << QStringList{"fenced", "indented"};
    // The two spaces that place the fences inside the item are not part of the code.
    QTest::newRow("in a list item") << "- пункт\n\n  ```\n  one\n  ```\n  ```\n  two\n  ```\n"
                                    << QStringList{"one", "two"};
}

// Code blocks that follow each other are boxes of their own, each with a copy control that
// copies its own code alone.
void TestQelMarkdownView::eachCodeBlockIsABoxOfItsOwn() {
    QFETCH(QString, text);
    QFETCH(QStringList, codes);
    QWidget window;
    window.resize(600, 700);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QelMarkdownView;
    view->setMarkdown(text);
    layout->addWidget(view);
    layout->addStretch(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QTextFrame*>& frames = view->answer()->codeFrames();
    QStringList found;
    for (QTextFrame* frame : frames)
        found.append(QelMarkdownDocument::codeOf(frame));
    // Compares order and number as well as text, so two blocks merged into one box fail here.
    QCOMPARE(found, codes);
    QTRY_COMPARE(view->codeCopyButtons().size(), codes.size());
    for (QToolButton* copy : view->codeCopyButtons()) {
        // The control lies on its own box.
        const auto box = std::find_if(frames.begin(), frames.end(), [&](QTextFrame* frame) {
            // The box is in document coordinates and the button in those of its parent, so the
            // comparison relies on the two sharing an origin, as in an unscrolled view.
            return view->answer()->documentLayout()->frameBoundingRect(frame).contains(
                copy->geometry().center());
        });
        QVERIFY(box != frames.end());
        // Cleared each time so that text left by the previous button cannot pass for this one's.
        QGuiApplication::clipboard()->clear();
        copy->click();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QelMarkdownDocument::codeOf(*box));
    }
}

QTEST_MAIN(TestQelMarkdownView)
#include "tst_qel_markdown_view.moc"
