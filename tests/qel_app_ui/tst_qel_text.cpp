/*
 * Checks a text label limited to a number of lines: how many it shows at a given width, whether it
 * reports the rest as cut off, and how high it asks to be. The first test asks a free-standing
 * label these questions for a fixed width, row by row. The second puts labels into a real layout
 * and checks that the heights they are given match their own answers.
 */
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "tests/support/qel_test_support.h"

#include <QFontMetricsF>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

class TestQelText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QelTheme::apply(); }

    void linesShownAndFade_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");  // 0: the default
        QTest::addColumn<int>("lines");     // -1: as many as the font needs (2 to 9)
        QTest::addColumn<bool>("faded");
        const QString longText = QStringLiteral(
            "Подписка продлевается автоматически, пока на балансе достаточно средств для "
            "оплаты выбранного тарифа; стоимость запросов списывается отдельно.");
        QTest::newRow("default: short") << QStringLiteral("Баланс") << 0 << 1 << false;
        QTest::newRow("default: long") << longText << 0 << 1 << true;
        // Cut off although both lines are narrow: a line break beyond the limit counts just as
        // overlong text does.
        QTest::newRow("default: two lines") << QStringLiteral("а\nб") << 0 << 1 << true;
        QTest::newRow("3: long") << longText << 3 << 3 << true;
        // The limit is a maximum, not a fixed height, so two lines stay two.
        QTest::newRow("3: two lines") << QStringLiteral("первая\nвторая") << 3 << 2 << false;
        QTest::newRow("3: four lines") << QStringLiteral("1\n2\n3\n4") << 3 << 3 << true;
        QTest::newRow("10: long wraps and fits") << longText << 10 << -1 << false;
        QTest::newRow("10: five lines") << QStringLiteral("1\n2\n3\n4\n5") << 10 << 5 << false;
        // An empty text still takes up one line and has nothing to cut.
        QTest::newRow("empty") << QString() << 1 << 1 << false;
    }

    void linesShownAndFade() {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(int, lines);
        QFETCH(bool, faded);
        // Zero picks the call without a limit, so the default itself is tested; its rows expect
        // one line.
        QelTextLabel* label = maxLines == 0 ? QelText::text(text) : QelText::text(text, maxLines);
        // The label has no parent here, so the owner deletes it even when a failed check returns
        // early.
        std::unique_ptr<QelTextLabel> owner(label);
        const int width = 240;
        // The wrapped count depends on the font, so it is taken from the label and held to a
        // range: at least 2 proves wrapping, below 10 proves that the limit was not reached.
        if (lines < 0) {
            lines = label->visibleLineCount(width);
            QVERIFY(lines >= 2 && lines < 10);
        }
        QCOMPARE(label->visibleLineCount(width), lines);
        QCOMPARE(label->isTruncated(width), faded);
        const qreal lineHeight = QFontMetricsF(label->font()).height();
        // Allows one pixel of rounding per line and one more, so 3 lines may differ by up to 4
        // pixels.
        QVERIFY(qAbs(label->heightForWidth(width) - lines * lineHeight) <= lines + 1);
        // Cutting affects the display alone: the label and screen readers keep the full text.
        QCOMPARE(label->text(), text);
        QCOMPARE(label->accessibleName(), text);
    }

    void styleAndLayout() {
        QWidget page;
        page.resize(260, 300);
        auto* layout = new QVBoxLayout(&page);
        auto* title = QelText::text(QStringLiteral("Баланс и тарифы — очень длинный заголовок"),
                                    1, QelTextStyle::titleLarge);
        auto* body = QelText::text(
            QStringLiteral("Стоимость каждого запроса списывается с баланса по ценам вашего "
                           "тарифа: отдельно за текст запроса и за текст ответа."),
            3);
        auto* shortText = QelText::text(QStringLiteral("Коротко"), 3, QelTextStyle::bodySmall);
        layout->addWidget(title);
        layout->addWidget(body);
        layout->addWidget(shortText);
        // The stretch takes the spare height of the page, which the labels would otherwise share
        // and so grow beyond their lines.
        layout->addStretch(1);
        page.show();
        // Lets the layout settle before sizes are read.
        QCoreApplication::processEvents();
        QCOMPARE(title->font().pixelSize(), QelTheme::font(QelTextStyle::titleLarge).pixelSize());
        QCOMPARE(shortText->font().pixelSize(),
                 QelTheme::font(QelTextStyle::bodySmall).pixelSize());
        // The layout gives each text the height of the lines it shows.
        QCOMPARE(title->height(), title->heightForWidth(title->width()));
        QCOMPARE(body->height(), body->heightForWidth(body->width()));
        QCOMPARE(body->visibleLineCount(body->width()), 3);
        QVERIFY(title->isTruncated(title->width()));
        QVERIFY(!shortText->isTruncated(shortText->width()));
        QelTestSupport::saveScreenshot(&page, QStringLiteral("qel_text"));
    }
};

QTEST_MAIN(TestQelText)
#include "tst_qel_text.moc"
