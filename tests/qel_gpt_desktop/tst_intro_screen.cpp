#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_elided_label.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page.h"
#include "qel_gpt_desktop/widgets/intro_screens/qel_intro_page_view.h"
#include "tests/support/qel_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QtTest>

#include <memory>

class TstIntroScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void controlsFollowThePage_data();
    void controlsFollowThePage();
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
    QPushButton* back() const { return _screen->findChild<QPushButton*>("introBack"); }
    QPushButton* next() const { return _screen->findChild<QPushButton*>("introNext"); }
    QVariantAnimation* animation() const { return _screen->pageView()->animation(); }
    QColor dotColor(int i) const {
        return _screen->findChild<QLabel*>(QStringLiteral("introDot%1").arg(i))
            ->property("dotColor")
            .value<QColor>();
    }
    // Stops the clock of the running animation and sets it to a moment of its own.
    void holdAnimationAt(int ms) {
        QVERIFY(animation()->state() != QAbstractAnimation::Stopped);
        animation()->pause();
        animation()->setCurrentTime(ms);
    }

    std::unique_ptr<ChatIntroScreen> _screen;
};

void TstIntroScreen::initTestCase() {
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());
}

void TstIntroScreen::init() {
    _screen = std::make_unique<ChatIntroScreen>();
    _screen->resize(1280, 720);
    _screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(_screen.get()));
}

void TstIntroScreen::cleanup() { _screen.reset(); }

void TstIntroScreen::controlsFollowThePage_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("backShown");
    QTest::addColumn<bool>("nextShown");
    QTest::newRow("first") << 0 << false << true;
    QTest::newRow("middle") << 2 << true << true;
    QTest::newRow("last") << 5 << true << false;
}

void TstIntroScreen::controlsFollowThePage() {
    QFETCH(int, page);
    QFETCH(bool, backShown);
    QFETCH(bool, nextShown);
    QCOMPARE(_screen->pages().size(), 6);
    _screen->pageView()->jumpToPage(page);
    QCOMPARE(_screen->currentPage(), page);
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
    QVERIFY(back()->text() != "back");
    for (int i = 0; i < 6; ++i)
        QCOMPARE(dotColor(i), i == page ? QelTheme::colors().primary : QColor(0xFFBDBDBD));
}

void TstIntroScreen::animationCurve() {
    next()->click();
    QCOMPARE(animation()->duration(), 300);
    const QEasingCurve curve = animation()->easingCurve();
    QCOMPARE(curve.type(), QEasingCurve::BezierSpline);
    QCOMPARE(curve.toCubicSpline(),
             QList<QPointF>({QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1)}));
    holdAnimationAt(300);
    QCOMPARE(_screen->pageView()->position(), 1.0);
    QCOMPARE(_screen->currentPage(), 1);
}

void TstIntroScreen::secondNextDuringAnimation_data() {
    QTest::addColumn<int>("pressAtMs");
    QTest::addColumn<int>("finalPage");
    // The ease-in curve passes half the way at about 197 ms.
    QTest::newRow("before half-way") << 100 << 1;
    QTest::newRow("after half-way") << 250 << 2;
}

void TstIntroScreen::secondNextDuringAnimation() {
    QFETCH(int, pressAtMs);
    QFETCH(int, finalPage);
    next()->click();
    holdAnimationAt(pressAtMs);
    const double at = _screen->pageView()->position();
    QCOMPARE(at < 0.5, finalPage == 1);
    QCOMPARE(_screen->currentPage(), finalPage - 1);

    next()->click();
    // The new animation starts where the pages are, towards the page after the nearest.
    QCOMPARE(animation()->endValue().toDouble(), double(finalPage));
    holdAnimationAt(0);
    QCOMPARE(_screen->pageView()->position(), at);
    holdAnimationAt(300);
    QCOMPARE(_screen->pageView()->position(), double(finalPage));
    QCOMPARE(_screen->currentPage(), finalPage);
}

void TstIntroScreen::backReturnsAPage() {
    _screen->pageView()->jumpToPage(3);
    back()->click();
    holdAnimationAt(300);
    QCOMPARE(_screen->currentPage(), 2);
}

void TstIntroScreen::dotChangesHalfWay() {
    const QColor primary = QelTheme::colors().primary;
    next()->click();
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

void TstIntroScreen::pageViewAtMost800Wide() {
    QelIntroPageView* view = _screen->pageView();
    QCOMPARE(view->viewport()->width(), 800);
    QCOMPARE(view->viewport()->geometry().center().x(), view->rect().center().x());
    QCOMPARE(view->page(0)->width(), 800);
    _screen->resize(640, 480);
    QCOMPARE(view->viewport()->width(), 640);
    QCOMPARE(view->page(0)->width(), 640);
}

void TstIntroScreen::horizontalWheelTurnsThePage() {
    QelIntroPageView* view = _screen->pageView();
    const QPointF at = view->rect().center();
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(-120, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
    holdAnimationAt(300);
    QCOMPARE(_screen->currentPage(), 1);
}

void TstIntroScreen::dragTurnsThePage_data() {
    QTest::addColumn<int>("dragBy");
    QTest::addColumn<int>("finalPage");
    QTest::newRow("a short pull springs back") << -100 << 0;
    QTest::newRow("a quarter of the width turns") << -200 << 1;
}

void TstIntroScreen::dragTurnsThePage() {
    QFETCH(int, dragBy);
    QFETCH(int, finalPage);
    QelIntroPageView* view = _screen->pageView();
    const QPointF from = view->rect().center();
    const QPointF to = from + QPointF(dragBy, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QCOMPARE(view->position(), -dragBy / 800.0);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    holdAnimationAt(300);
    QCOMPARE(_screen->currentPage(), finalPage);
    QCOMPARE(view->position(), double(finalPage));
}

void TstIntroScreen::longTextsEndInEllipsis() {
    QString title;
    for (int i = 0; i < 40; ++i)
        title += QStringLiteral("Очень длинный заголовок ");
    QString description;
    for (int i = 0; i < 30; ++i)
        description += QStringLiteral("Строка описания номер %1\n").arg(i);
    auto* content = new QLabel(QStringLiteral("Содержимое страницы"));
    content->setObjectName("content");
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

void TstIntroScreen::screenshots() {
    for (int i = 0; i < _screen->pages().size(); ++i) {
        _screen->pageView()->jumpToPage(i);
        QCoreApplication::processEvents();
        QelTestSupport::saveScreenshot(_screen.get(), QStringLiteral("guide_page_%1").arg(i + 1));
        QCOMPARE(_screen->currentPage(), i);
    }
}

QTEST_MAIN(TstIntroScreen)
#include "tst_intro_screen.moc"
