/*
 * Checks the six pages of the guide: their order and titles, the advice on the opening page, the
 * rows and colours of the tables, and the layout once a page is on screen. Most tests take a fresh
 * list from chatPages(), pick a page by its index and reach its labels and tables through
 * findChild, so page order and object names are both part of what they rely on. Expected labels
 * come from qelTr(), which is why the catalogue is loaded before anything else is compared.
 */
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_chat_guide.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_elided_label.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_guide_table_row.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page.h"

#include <QLabel>
#include <QtTest>

#include <memory>

using Pages = QList<std::shared_ptr<QelIntroPage>>;

class TestChatGuide : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
    // each row.
    void sixPagesInOrder_data();
    void sixPagesInOrder();
    void openingPageIsOneObject();
    void openingPageAdvice();
    void promptTableRows_data();
    void promptTableRows();
    void comparisonRowsWorseThenBetter();
    void pageTablesAndTexts();
    void columnsShareTheWidth_data();
    void columnsShareTheWidth();
    void trailingLineBreakLeavesEmptyLine();

private:
    // The search goes through all levels below the content. Tests index the result, so they depend
    // on the order in which the tables were added.
    static QList<QelGuideTable*> tablesOf(const QelIntroPage& page) {
        return page.content()->findChildren<QelGuideTable*>();
    }
};

void TestChatGuide::initTestCase() {
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());
}

void TestChatGuide::sixPagesInOrder_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::newRow("opening") << 0 << "GPT best practices";
    QTest::newRow("moreDetails") << 1 << "Include more details";
    QTest::newRow("adoptPersona") << 2 << "Ask the model to adopt a persona";
    QTest::newRow("useDelimeters")
        << 3 << "Use delimiters to clearly indicate distinct parts of the input";
    QTest::newRow("steps") << 4 << "Specify the steps required to complete a task";
    QTest::newRow("controlLenght") << 5 << "Specify the desired length of the output";
}

void TestChatGuide::sixPagesInOrder() {
    QFETCH(int, index);
    QFETCH(QString, title);
    const Pages pages = QelChatGuide().chatPages();
    // Comes before the indexing below, so a short list fails here instead of being read past its
    // end.
    QCOMPARE(pages.size(), 6);
    QCOMPARE(pages[index]->title(), title);
    QCOMPARE(pages[index]->findChild<QelElidedLabel*>("introTitle")->text(), title);
    // Only the opening page names its alignment; the others start-align by default.
    QCOMPARE(pages[index]->textAlignment().has_value(), index == 0);
}

void TestChatGuide::openingPageIsOneObject() {
    const Pages first = QelChatGuide().chatPages();
    const Pages second = QelChatGuide().chatPages();
    // The opening page is shared between calls, while the other five are built anew each time.
    // Both lists stay alive during the comparison, so a new page cannot happen to reuse the
    // address of an old one.
    QCOMPARE(first[0].get(), second[0].get());
    for (int i = 1; i < 6; ++i)
        QVERIFY(first[i].get() != second[i].get());
    QCOMPARE(first[0]->textAlignment().value(), Qt::AlignLeading);
}

void TestChatGuide::openingPageAdvice() {
    const Pages pages = QelChatGuide().chatPages();
    QCOMPARE(pages[0]->description(),
             QString("This guide shares strategies and tactics for getting better results from "
                     "GPTs. \nThe methods described here can sometimes be deployed in "
                     "combination for greater effect. \nWe encourage experimentation to find "
                     "the methods that work best for you.\n"));
    QStringList advice;
    for (QLabel* label : pages[0]->content()->findChildren<QLabel*>("adviceText"))
        advice << label->text();
    // The literal is split after \x99 because a hex escape takes in all hex digits that follow,
    // and the d of "d like" is one. The three bytes are the UTF-8 form of a curly apostrophe,
    // hence fromUtf8().
    QCOMPARE(advice, QStringList({
                         "If outputs are too long, ask for brief replies.",
                         "If outputs are too simple, ask for expert-level writing.",
                         QString::fromUtf8("If you dislike the format, demonstrate the format "
                                           "you\xE2\x80\x99" "d like to see."),
                     }));
    QCOMPARE(pages[0]->content()->findChildren<QLabel*>("adviceIcon").size(), 3);
}

void TestChatGuide::promptTableRows_data() {
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<QRgb>>("colors");
    const QString context = qelTr("intro.chatContext");
    const QString user = qelTr("intro.userPrompt");
    // A null QString marks a table without system text; the colours are written as alpha, red,
    // green, blue.
    QTest::newRow("no system text") << QStringList{"P"} << QString() << QStringList{user}
                                    << QList<QRgb>{0xFFD6D6D6};
    QTest::newRow("system and two prompts")
        << QStringList{"first", "second"} << QString("S") << QStringList{context, user, user}
        << QList<QRgb>{0xFFEEEEEE, 0xFFD6D6D6, 0xFFD6D6D6};
}

void TestChatGuide::promptTableRows() {
    QFETCH(QStringList, prompts);
    QFETCH(QString, systemText);
    QFETCH(QStringList, labels);
    QFETCH(QList<QRgb>, colors);
    // The table has no parent, so the test owns it. The choice is made on isNull(), not isEmpty():
    // an empty but non-null text would still be passed on as system text.
    std::unique_ptr<QelGuideTable> table(
        systemText.isNull() ? QelChatGuide::_promptTable(prompts)
                            : QelChatGuide::_promptTable(prompts, systemText));
    const QList<QelGuideTableRow*> rows = table->rows();
    QCOMPARE(rows.size(), labels.size());
    QStringList texts;
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i]->label(), labels[i]);
        QCOMPARE(rows[i]->color().rgba(), colors[i]);
        texts << rows[i]->text();
    }
    // The system text takes the first row, so the second data row expects S, first, second.
    QStringList expected = prompts;
    if (!systemText.isNull())
        expected.prepend(systemText);
    QCOMPARE(texts, expected);
    QCOMPARE(table->columnRatio(), qMakePair(1, 3));
    // Guards the label checks: if qelTr() gave back its key, expected and shown labels could both
    // be that key and still match.
    QVERIFY(qelTr("intro.userPrompt") != "intro.userPrompt");
}

void TestChatGuide::comparisonRowsWorseThenBetter() {
    const Pages pages = QelChatGuide().chatPages();
    const QList<QelGuideTable*> tables = tablesOf(*pages[1]);
    const QStringList worse = {"How do I add numbers in Excel?",
                               QString::fromUtf8("Who\xE2\x80\x99s president?"),
                               "Write code to calculate the Fibonacci sequence.",
                               "Summarize the meeting notes."};
    // Each question has its own table of two rows, and equal counts keep worse[i] within range in
    // the loop.
    QCOMPARE(tables.size(), worse.size());
    for (int i = 0; i < tables.size(); ++i) {
        const QList<QelGuideTableRow*> rows = tables[i]->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->label(), qelTr("intro.wrose"));
        QCOMPARE(rows[0]->text(), worse[i]);
        QCOMPARE(rows[0]->color().rgba(), QRgb(0xFFFFECB3));
        QCOMPARE(rows[1]->label(), qelTr("intro.better"));
        QCOMPARE(rows[1]->color().rgba(), QRgb(0xFFC8E6C9));
        QCOMPARE(tables[i]->columnRatio(), qMakePair(1, 4));
    }
    QVERIFY(tables[0]->rows()[1]->text().endsWith("in a column called 'Total'."));
}

void TestChatGuide::pageTablesAndTexts() {
    const Pages pages = QelChatGuide().chatPages();
    const QString user = qelTr("intro.userPrompt");
    const QString context = qelTr("intro.chatContext");

    // Delimiters: a table with no chat context comes first, its prompt with three quotation
    // marks before the placeholder and four after it.
    const QList<QelGuideTable*> delimiters = tablesOf(*pages[3]);
    QCOMPARE(delimiters.size(), 2);
    QCOMPARE(delimiters[0]->rows().size(), 1);
    QCOMPARE(delimiters[0]->rows()[0]->label(), user);
    QCOMPARE(delimiters[0]->rows()[0]->text(),
             QString("Summarize the text delimited by triple quotes with a haiku. \n\n"
                     "\"\"\"insert text here\"\"\"\"\n"));
    // With a chat context the prompt moves from row 0 to row 1.
    QCOMPARE(delimiters[1]->rows()[0]->label(), context);
    QCOMPARE(delimiters[1]->rows()[1]->text(),
             QString("<article> insert first article here </article>\n"
                     "<article> insert second article here </article>\n"));

    const QList<QelGuideTable*> persona = tablesOf(*pages[2]);
    QCOMPARE(persona.size(), 1);
    QCOMPARE(persona[0]->rows()[1]->text(), QString("Solve: 4x+16 = 20"));

    const QList<QelGuideTable*> steps = tablesOf(*pages[4]);
    QCOMPARE(steps[0]->rows()[0]->text(),
             QString("Use the following step-by-step instructions to respond to user inputs."
                     "\n\nStep 1 - The user will provide you with text in triple quotes. "
                     "Summarize this text in one sentence with a prefix that says "
                     "\"Summary: \".\n\nStep 2 - Translate the summary from Step 1 into Spanish, "
                     "with a prefix that says \"Translation: \"\n"));
    QCOMPARE(steps[0]->rows()[1]->text(), QString("\"\"\"insert text here\"\"\""));

    const QList<QelGuideTable*> length = tablesOf(*pages[5]);
    QCOMPARE(length[0]->rows()[0]->text(),
             QString("Summarize the text delimited by triple quotes in about 50 words."));
}

void TestChatGuide::columnsShareTheWidth_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("textShare");
    QTest::newRow("comparison 1:4") << 1 << 4;
    QTest::newRow("prompt 1:3") << 2 << 3;
}

void TestChatGuide::columnsShareTheWidth() {
    QFETCH(int, page);
    QFETCH(int, textShare);
    const Pages pages = QelChatGuide().chatPages();
    QelIntroPage& shown = *pages[page];
    shown.resize(800, 600);
    shown.show();
    // Widths are final only after the window is laid out and shown, so they are read after this
    // wait.
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    for (QelGuideTableRow* row : tablesOf(shown).first()->rows()) {
        const int labelWidth = row->findChild<QLabel*>("rowLabel")->width();
        const int textWidth = row->findChild<QLabel*>("rowText")->width();
        // Label and text fill the row with no gap between them. If rounding moves one pixel
        // across, the difference below changes by textShare + 1: at 1:3 in a 400 pixel row, 100
        // and 300 give 0, while 101 and 299 give 303 - 299 = 4, which is just allowed.
        QCOMPARE(labelWidth + textWidth, row->width());
        // Shares hold whatever the lengths of the texts (to a pixel of rounding).
        QVERIFY2(qAbs(labelWidth * textShare - textWidth) <= textShare + 1,
                 qPrintable(QStringLiteral("%1 : %2").arg(labelWidth).arg(textWidth)));
    }
}

void TestChatGuide::trailingLineBreakLeavesEmptyLine() {
    const Pages pages = QelChatGuide().chatPages();
    QelIntroPage& steps = *pages[4];
    steps.resize(800, 600);
    steps.show();
    QVERIFY(QTest::qWaitForWindowExposed(&steps));
    // The lines are read as displayed, after wrapping, so the page needs its size first. The first
    // sentence has to fit on one line at this width, and the final line break has to leave an
    // empty line at the end.
    const QStringList lines =
        steps.findChild<QelElidedLabel*>("introDescription")->displayedLines();
    QCOMPARE(lines.first(), QString("Some tasks are best specified as a sequence of steps."));
    QCOMPARE(lines.last(), QString());
    QVERIFY(lines.size() >= 3);
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code is included
// here, after the class.
QTEST_MAIN(TestChatGuide)
#include "tst_chat_guide.moc"
