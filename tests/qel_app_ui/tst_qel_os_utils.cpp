/*
 * Checks that copying text fills the clipboard at once and announces it in a banner across the top
 * of the window. Banners queue: one is visible at a time, a later request waits, and a timer or
 * the close icon removes the current one. The delay is a static setting read through
 * setBannerDelay calls made before the copies, so the tests choose it per request to put removals
 * in a known order. Messages are read back through the window's current banner.
 */
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "tests/support/qel_shown_text.h"
#include "tests/support/qel_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

QString bannerText(QWidget* window) {
    QWidget* banner = QelOsUtils::currentBanner(window);
    if (!banner)
        return QStringLiteral("<none>");
    return banner->findChild<QLabel*>(QStringLiteral("qelBannerMessage"))->text();
}

// Hidden banners are left out of the count, so one that is waiting its turn or its deletion does
// not matter.
int bannerCount(QWidget* window) {
    int n = 0;
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("qelBanner")))
        n += w->isVisible() ? 1 : 0;
    return n;
}

// The window owns the layout and label, and the caller owns the window. It is shown before being
// returned, because a child of a hidden window never counts as visible and bannerCount would give
// 0.
std::unique_ptr<QWidget> makeWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(720, 300);
    auto* layout = new QVBoxLayout(window.get());
    auto* body = new QLabel(QStringLiteral("Ответ ассистента скопирован."));
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body);
    window->show();
    return window;
}

} // namespace

class TestQelOsUtils : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }

    // Runs after each test, failed ones included, so that a delay of 50 or 60000 ms does not leak
    // into the next test.
    void cleanup() { QelOsUtils::setBannerDelay(1000); }

    void copiesExactTextAndShowsBanner() {
        QelOsUtils::setBannerDelay(200);
        auto window = makeWindow();
        // Mixed line ends, a tab and trailing spaces would reveal any trimming or newline
        // conversion on the way to the clipboard.
        const QString text = QStringLiteral("Первая строка\nвторая строка\r\n\tс отступом  ");
        auto task = QelOsUtils::copyToClipboard(window.get(), text, qelTr("copyComplete"));
        QVERIFY(task.isReady()); // completes at once
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(bannerText(window.get()), QStringLiteral("Скопировано в буфер обмена"));
        QWidget* banner = QelOsUtils::currentBanner(window.get());
        QCOMPARE(banner->geometry().top(), 0);
        QCOMPARE(banner->width(), window->width());
        auto* close = banner->findChild<QToolButton*>(QStringLiteral("qelBannerClose"));
        QVERIFY(close);
        QCOMPARE(close->accessibleName(), QStringLiteral("Закрыть"));
        QelTestSupport::saveScreenshot(window.get(), QStringLiteral("qel_os_utils_banner"));
        // The banner has to follow the window from 720 down to 500 pixels while it is showing.
        window->resize(500, 300);
        QCOMPARE(banner->width(), 500);
        // Removed by its timer one (here: shortened) delay later.
        QTRY_COMPARE(bannerText(window.get()), QStringLiteral("<none>"));
    }

    void bannerMessageIsNeverMarkup() {
        QelOsUtils::setBannerDelay(50);
        auto window = makeWindow();
        const QString message = QStringLiteral("<b>x</b><img src=\"probe.png\">");
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("a"), message);
        QWidget* banner = QelOsUtils::currentBanner(window.get());
        QVERIFY(banner);
        // Compares what the label shows, since QLabel::text() returns the string as it was set
        // even when the label renders it as markup.
        QCOMPARE(qelShownText(banner->findChild<QLabel*>(QStringLiteral("qelBannerMessage"))),
                 message);
        QTRY_COMPARE(bannerText(window.get()), QStringLiteral("<none>"));
    }

    void secondBannerWaitsAndKeepsItsOwnTimer() {
        auto window = makeWindow();
        QStringList seen;
        // The first banner's timer ends before the second's; the probes sit between them
        // and after both, so their order, not their speed, tells what happened.
        QelOsUtils::setBannerDelay(300);
        // Both requests come at about 0 ms: A is due to go at 300 and B at 600. The probe at 450
        // must see B and the one at 750 no banner.
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("a"), QStringLiteral("A"));
        QelOsUtils::setBannerDelay(600);
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("b"), QStringLiteral("B"));
        QCOMPARE(bannerText(window.get()), QStringLiteral("A"));
        QCOMPARE(bannerCount(window.get()), 1);
        // The window is the context object, so a probe still pending when a failed check leaves
        // the test is dropped with the window and does not write to a dead `seen`.
        QTimer::singleShot(450, window.get(), [&] { seen << bannerText(window.get()); });
        // The second banner's timer started at its request, not when it was shown (at ~300 ms,
        // which would put its removal at ~900 ms, after this probe).
        QTimer::singleShot(750, window.get(), [&] { seen << bannerText(window.get()); });
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen, QStringList({QStringLiteral("B"), QStringLiteral("<none>")}));
        // Only the banner waits in the queue; the second text reached the clipboard without
        // waiting for A to go.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b"));
    }

    // The close icon does not stop the timer of the banner it closes. That timer later removes
    // whichever banner is current, here C at about 300 ms.
    void closeIconThenTimedRemovalTakesCurrentBanner() {
        auto window = makeWindow();
        QelOsUtils::setBannerDelay(300);
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("a"), QStringLiteral("A"));
        QTest::mouseClick(QelOsUtils::currentBanner(window.get())
                              ->findChild<QToolButton*>(QStringLiteral("qelBannerClose")),
                          Qt::LeftButton);
        QCOMPARE(bannerText(window.get()), QStringLiteral("<none>"));
        // A banner requested now would stay for a minute on its own; the first banner's timer
        // finds it current and removes it.
        QelOsUtils::setBannerDelay(60000);
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("c"), QStringLiteral("C"));
        QCOMPARE(bannerText(window.get()), QStringLiteral("C"));
        QString atProbe;
        // The probe at 600 ms lies after A's 300 ms and far before C's own 60000 ms, so an absent
        // banner can only be due to A's timer.
        QTimer::singleShot(600, window.get(), [&] { atProbe = bannerText(window.get()); });
        QTRY_VERIFY(!atProbe.isEmpty());
        QCOMPARE(atProbe, QStringLiteral("<none>"));
    }

    void closeIconRemovesCurrentAndShowsNext() {
        auto window = makeWindow();
        // A minute's delay keeps both timers out of the test, so the click alone can bring up B.
        QelOsUtils::setBannerDelay(60000);
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("a"), QStringLiteral("A"));
        QelOsUtils::copyToClipboard(window.get(), QStringLiteral("b"), QStringLiteral("B"));
        QTest::mouseClick(QelOsUtils::currentBanner(window.get())
                              ->findChild<QToolButton*>(QStringLiteral("qelBannerClose")),
                          Qt::LeftButton);
        QCOMPARE(bannerText(window.get()), QStringLiteral("B"));
        QCOMPARE(bannerCount(window.get()), 1);
    }
};

QTEST_MAIN(TestQelOsUtils)
#include "tst_qel_os_utils.moc"
