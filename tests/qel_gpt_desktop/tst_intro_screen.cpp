/*
 * Drives the paged intro screen through clicks, wheel and mouse events, and checks its page
 * position, dots, controls and text layout. Qt Test calls init and cleanup around each test
 * function and each data row, so every run gets a new 1280 by 720 screen that starts on its first
 * page. Tests either jump straight to a page or start a turn and then set the animation's clock by
 * hand, which makes mid-turn states independent of machine speed. Position is measured in pages,
 * so 0.5 is half-way between the first two. The long-text test builds a page of its own instead of
 * using the shared screen.
 */
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_elided_label.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page_view.h"
#include "tests/support/qel_test_support.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QtTest>

#include <memory>

class TestIntroScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void controlsFollowThePage_data();
    void controlsFollowThePage();
    void dotsCentredInTheBar_data();
    void dotsCentredInTheBar();
    void textsCentredOnEveryPage();
    void animationCurve();
    void secondNextDuringAnimation_data();
    void secondNextDuringAnimation();
    void backReturnsAPage();
    void dotChangesHalfWay();
    void pageViewAtMost800Wide();
    void horizontalWheelTurnsThePage();
    void dragTurnsThePage_data();
    void dragTurnsThePage();
    void longTextsEndInEllipsis();
    void screenshots();

private:
    // Looked up by object name on each call, so the result stays valid only while the current
    // screen lives. A renamed button gives null here, and the tests use the result without a
    // check.
    QPushButton* back() const { return _screen->findChild<QPushButton*>("introBack"); }
    QPushButton* next() const { return _screen->findChild<QPushButton*>("introNext"); }
    QVariantAnimation* animation() const { return _screen->pageView()->animation(); }
    // Reads the colour from the label's dynamic property instead of from painted pixels. The index
    // must name an existing dot, 0 to 5 on this screen, because the lookup result is dereferenced
    // at once.
    QColor dotColor(int i) const {
        return _screen->findChild<QLabel*>(QStringLiteral("introDot%1").arg(i))
            ->property("dotColor")
            .value<QColor>();
    }
    // Stops the clock of the running animation and sets it to a moment of its own.
    void holdAnimationAt(int ms) {
        // A failed check returns from this helper alone; the calling test runs on, though it is
        // already marked as failed.
        QVERIFY(animation()->state() != QAbstractAnimation::Stopped);
        animation()->pause();
        // Setting the time updates the animated value at once, without the event loop. Setting it
        // to the full 300 ms also stops the animation, so a further hold needs a new turn to have
        // been started first.
        animation()->setCurrentTime(ms);
    }

    std::unique_ptr<ChatIntroScreen> _screen;
};

void TestIntroScreen::initTestCase() {
    QelTheme::apply();
    // Loads the texts that qelTr looks up, before any screen is built.
    QelCatalogue::instance().init(QelPaths::assetRoot());
}

void TestIntroScreen::init() {
    _screen = std::make_unique<ChatIntroScreen>();
    _screen->resize(1280, 720);
    _screen->show();
    // Geometry is compared in many tests, so the window has to be really on display before they
    // start.
    QVERIFY(QTest::qWaitForWindowExposed(_screen.get()));
}

// Destroying the screen here also discards a turn left paused in mid-way, so it can't reach the
// next row.
void TestIntroScreen::cleanup() { _screen.reset(); }

void TestIntroScreen::controlsFollowThePage_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("backShown");
    QTest::addColumn<bool>("nextShown");
    QTest::newRow("first") << 0 << false << true;
    QTest::newRow("middle") << 2 << true << true;
    QTest::newRow("last") << 5 << true << false;
}

void TestIntroScreen::controlsFollowThePage() {
    QFETCH(int, page);
    QFETCH(bool, backShown);
    QFETCH(bool, nextShown);
    QCOMPARE(_screen->pages().size(), 6);
    _screen->pageView()->jumpToPage(page);
    QCOMPARE(_screen->currentPage(), page);
    // isVisibleTo asks whether the button would show if the screen did, so the answer doesn't
    // depend on the state of the window itself.
    QCOMPARE(back()->isVisibleTo(_screen.get()), backShown);
    QCOMPARE(next()->isVisibleTo(_screen.get()), nextShown);
    // A 50-wide space stands in for an absent control.
    auto* backSpace = _screen->findChild<QWidget*>("introBackSpace");
    auto* nextSpace = _screen->findChild<QWidget*>("introNextSpace");
    QCOMPARE(backSpace->isVisibleTo(_screen.get()), !backShown);
    QCOMPARE(nextSpace->isVisibleTo(_screen.get()), !nextShown);
    QCOMPARE(backSpace->width(), 50);
    QCOMPARE(back()->text(), qelTr("back"));
    QCOMPARE(next()->text(), qelTr("next"));
    // Comparing with qelTr alone would also pass if both sides fell back to the bare key; this
    // proves that a real text was found.
    QVERIFY(back()->text() != "back");
    for (int i = 0; i < 6; ++i)
        QCOMPARE(dotColor(i), i == page ? QelTheme::colors().primary : QColor(0xFFBDBDBD));
}

// Shares the three page rows; the two visibility columns are simply not fetched by the test.
void TestIntroScreen::dotsCentredInTheBar_data() { controlsFollowThePage_data(); }

void TestIntroScreen::dotsCentredInTheBar() {
    QFETCH(int, page);
    _screen->pageView()->jumpToPage(page);
    // Showing or hiding a control posts a layout request. Delivering it now brings the positions
    // up to date before they are measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* bar = _screen->findChild<QWidget*>(QStringLiteral("introBottomBar"));
    auto* dots = _screen->findChild<QWidget*>(QStringLiteral("introDots"));
    QVERIFY(bar && dots);
    // Centred under the pages (which are centred in the screen) whichever controls show.
    const QRect row(dots->mapTo(_screen.get(), QPoint(0, 0)), dots->size());
    // Computed in floating point, since QRect::center() rounds to whole pixels. On the 1280 wide
    // screen the result must lie between 639 and 641.
    const double centre = row.left() + row.width() / 2.0;
    QVERIFY2(qAbs(centre - _screen->width() / 2.0) <= 1.0,
             qPrintable(QStringLiteral("dots centred at %1 of %2").arg(centre).arg(
                 _screen->width())));
    QVERIFY(qAbs(bar->mapTo(_screen.get(), QPoint(bar->width() / 2, 0)).x() - centre) <= 1.0);
    // Dots side by side, with no space between them.
    QCOMPARE(row.width(), 6 * ChatIntroScreen::kDotSize);
    for (int i = 0; i < 6; ++i) {
        auto* dot = _screen->findChild<QLabel*>(QStringLiteral("introDot%1").arg(i));
        QCOMPARE(dot->mapTo(dots, QPoint(0, 0)).x(), i * ChatIntroScreen::kDotSize);
    }
    // The controls keep their places at the bar's ends.
    if (back()->isVisibleTo(_screen.get()))
        QCOMPARE(back()->mapTo(bar, QPoint(0, 0)).x(), 20);
    if (next()->isVisibleTo(_screen.get()))
        QCOMPARE(next()->mapTo(bar, QPoint(next()->width(), 0)).x(), bar->width() - 20);
}

void TestIntroScreen::textsCentredOnEveryPage() {
    // Each text is a block as wide as its longest line (at most the column's inner width),
    // centred in the column; the lines keep their start alignment inside it.
    for (int i = 0; i < _screen->pages().size(); ++i) {
        _screen->pageView()->jumpToPage(i);
        QelIntroPage* page = _screen->pages()[i].get();
        auto* column = page->findChild<QWidget*>(QStringLiteral("introPageColumn"));
        QVERIFY(column);
        // A page coming into view lays its column out from the event loop.
        QTRY_COMPARE(column->layout()->geometry(), column->rect());
        // The column's inner space: 20 in from either side.
        const QRect inner = column->layout()->contentsRect();
        QCOMPARE(inner.left(), 20);
        // With 20 taken on the left, a total of 40 leaves 20 on the right as well.
        QCOMPARE(column->width() - inner.width(), 40);
        for (const char* name : {"introTitle", "introDescription"}) {
            auto* label = page->findChild<QelElidedLabel*>(QString::fromLatin1(name));
            QVERIFY(label);
            const QString where = QStringLiteral("page %1 %2").arg(i + 1).arg(name);
            // Uses the label's own font, so the expected width follows the title's and the
            // description's different sizes.
            const QFontMetricsF metrics(label->font());
            qreal longest = 0;
            const QStringList paragraphs = label->text().split(QLatin1Char('\n'));
            for (const QString& paragraph : paragraphs)
                longest = qMax(longest, metrics.horizontalAdvance(paragraph));
            const QRect block = label->geometry();
            // With an inner width of 760, a longest line of 300.4 calls for a block of about 300,
            // and one of 900 for a block of 760. The tolerance of 1 absorbs the rounding of
            // fractional text widths to whole pixels.
            QVERIFY2(qAbs(block.width() - qMin<qreal>(longest, inner.width())) <= 1.0,
                     qPrintable(where));
            const double offCentre =
                block.left() + block.width() / 2.0 - (inner.left() + inner.width() / 2.0);
            QVERIFY2(qAbs(offCentre) <= 1.0, qPrintable(where));
            // The label carries no centring flag: the centred look comes from where the block
            // stands, not from how its text is aligned.
            QCOMPARE(label->alignment(), Qt::Alignment(Qt::AlignLeading));
            // A block narrow enough for its longest line wraps none of them.
            if (longest < inner.width())
                QCOMPARE(label->displayedLines().size(), paragraphs.size());
        }
    }
}

void TestIntroScreen::animationCurve() {
    next()->click();
    QCOMPARE(animation()->duration(), 300);
    const QEasingCurve curve = animation()->easingCurve();
    QCOMPARE(curve.type(), QEasingCurve::BezierSpline);
    // The list holds the two control points and the end point; the start at (0, 0) is implied.
    // Together they make the standard ease-in curve, slow at first and fastest at the end.
    QCOMPARE(curve.toCubicSpline(),
             QList<QPointF>({QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1)}));
    holdAnimationAt(300);
    QCOMPARE(_screen->pageView()->position(), 1.0);
    QCOMPARE(_screen->currentPage(), 1);
}

void TestIntroScreen::secondNextDuringAnimation_data() {
    QTest::addColumn<int>("pressAtMs");
    QTest::addColumn<int>("finalPage");
    // The ease-in curve passes half the way at about 197 ms.
    QTest::newRow("before half-way") << 100 << 1;
    // At 250 ms the nearest page is already 1, so the second press aims at 2. At 100 ms it is
    // still 0, so the second press aims at 1 again.
    QTest::newRow("after half-way") << 250 << 2;
}

void TestIntroScreen::secondNextDuringAnimation() {
    QFETCH(int, pressAtMs);
    QFETCH(int, finalPage);
    next()->click();
    holdAnimationAt(pressAtMs);
    const double at = _screen->pageView()->position();
    // Confirms that the chosen moment really lies on the row's side of half-way; a changed curve
    // or duration would fail here first.
    QCOMPARE(at < 0.5, finalPage == 1);
    QCOMPARE(_screen->currentPage(), finalPage - 1);

    next()->click();
    // The new animation starts where the pages are, towards the page after the nearest.
    QCOMPARE(animation()->endValue().toDouble(), double(finalPage));
    holdAnimationAt(0);
    // At time 0 the new turn must stand exactly where the old one was interrupted, or the pages
    // would visibly jump.
    QCOMPARE(_screen->pageView()->position(), at);
    holdAnimationAt(300);
    QCOMPARE(_screen->pageView()->position(), double(finalPage));
    QCOMPARE(_screen->currentPage(), finalPage);
}

void TestIntroScreen::backReturnsAPage() {
    _screen->pageView()->jumpToPage(3);
    back()->click();
    holdAnimationAt(300);
    QCOMPARE(_screen->currentPage(), 2);
}

void TestIntroScreen::dotChangesHalfWay() {
    const QColor primary = QelTheme::colors().primary;
    next()->click();
    // Half of the time is not half of the way: the curve gets there at about 197 ms, so at 150 ms
    // the first page still counts as current.
    holdAnimationAt(150);
    QCOMPARE(dotColor(0), primary);
    QCOMPARE(dotColor(1), QColor(0xFFBDBDBD));
    QVERIFY(back()->isHidden());

    holdAnimationAt(250);
    // Past half-way, before the end: the next page's dot is marked and the back control shows.
    QVERIFY(animation()->currentTime() < animation()->duration());
    QCOMPARE(dotColor(0), QColor(0xFFBDBDBD));
    QCOMPARE(dotColor(1), primary);
    QVERIFY(!back()->isHidden());
}

void TestIntroScreen::pageViewAtMost800Wide() {
    QelIntroPageView* view = _screen->pageView();
    QCOMPARE(view->viewport()->width(), 800);
    QCOMPARE(view->viewport()->geometry().center().x(), view->rect().center().x());
    QCOMPARE(view->page(0)->width(), 800);
    // Narrower than the 800 limit, so the view and its page must now take the whole width.
    _screen->resize(640, 480);
    QCOMPARE(view->viewport()->width(), 640);
    QCOMPARE(view->page(0)->width(), 640);
}

void TestIntroScreen::horizontalWheelTurnsThePage() {
    QelIntroPageView* view = _screen->pageView();
    const QPointF at = view->rect().center();
    // An angle delta of 120 is one notch of a common wheel; the negative horizontal value asks for
    // the next page. The pixel delta is left empty, as with a plain mouse.
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(-120, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
    holdAnimationAt(300);
    QCOMPARE(_screen->currentPage(), 1);
}

void TestIntroScreen::dragTurnsThePage_data() {
    QTest::addColumn<int>("dragBy");
    QTest::addColumn<int>("finalPage");
    QTest::newRow("a short pull springs back") << -100 << 0;
    // On a page 800 wide these pulls are 0.125 and 0.25 of a page, so the turning point must lie
    // above the first and no higher than the second.
    QTest::newRow("a quarter of the width turns") << -200 << 1;
}

void TestIntroScreen::dragTurnsThePage() {
    QFETCH(int, dragBy);
    QFETCH(int, finalPage);
    QelIntroPageView* view = _screen->pageView();
    const QPointF from = view->rect().center();
    const QPointF to = from + QPointF(dragBy, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    // A move names no button of its own but lists the left one as held, which is how Qt reports a
    // drag.
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    // While the button is down the pages follow the pointer directly: a pull of -200 gives
    // position 0.25.
    QCOMPARE(view->position(), -dragBy / 800.0);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    // Both rows expect a running animation after the release, since springing back to page 0 is
    // animated too.
    holdAnimationAt(300);
    QCOMPARE(_screen->currentPage(), finalPage);
    QCOMPARE(view->position(), double(finalPage));
}

void TestIntroScreen::longTextsEndInEllipsis() {
    QString title;
    for (int i = 0; i < 40; ++i)
        title += QStringLiteral("Очень длинный заголовок ");
    QString description;
    for (int i = 0; i < 30; ++i)
        description += QStringLiteral("Строка описания номер %1\n").arg(i);
    auto* content = new QLabel(QStringLiteral("Содержимое страницы"));
    content->setObjectName("content");
    // Makes the page overflow its 600 height: counting just font sizes, 4 title lines of 30, 20
    // description lines of 16 and this 400 already come to 840.
    content->setMinimumHeight(400);
    QelIntroPage page(title, description, content);
    page.resize(800, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    auto* titleLabel = page.findChild<QelElidedLabel*>("introTitle");
    QCOMPARE(titleLabel->displayedLines().size(), 4);
    QVERIFY(titleLabel->displayedText().endsWith(QChar(0x2026)));
    QCOMPARE(titleLabel->font().pixelSize(), 30);
    QCOMPARE(titleLabel->font().weight(), QFont::Bold);

    auto* descriptionLabel = page.findChild<QelElidedLabel*>("introDescription");
    const QStringList lines = descriptionLabel->displayedLines();
    QCOMPARE(lines.size(), 20);
    QVERIFY(lines.last().endsWith(QChar(0x2026)));
    QCOMPARE(lines.first(), QString("Строка описания номер 0"));
    QCOMPARE(descriptionLabel->font().pixelSize(), 16);

    // The content still shows whole, and the page scrolls to reach it.
    QVERIFY(content->height() >= 400);
    QVERIFY(page.scrollArea()->verticalScrollBar()->maximum() > 0);
    QelTestSupport::saveScreenshot(&page, "guide_long_texts");
}

void TestIntroScreen::screenshots() {
    for (int i = 0; i < _screen->pages().size(); ++i) {
        _screen->pageView()->jumpToPage(i);
        // Lets pending layout and paint work finish, so that the picture shows the page just
        // jumped to.
        QCoreApplication::processEvents();
        // The pictures are saved without being compared with anything here. Their numbers start at
        // 1, so page index 0 becomes guide_page_1.
        QelTestSupport::saveScreenshot(_screen.get(), QStringLiteral("guide_page_%1").arg(i + 1));
        QCOMPARE(_screen->currentPage(), i);
    }
}

// The test class is declared in a .cpp file, so its generated moc code has to be included below
// for the slots to be found.
QTEST_MAIN(TestIntroScreen)
#include "tst_intro_screen.moc"
