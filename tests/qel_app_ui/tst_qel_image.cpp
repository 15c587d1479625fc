/*
 * Checks which picture a QelImage shows for the files under the asset root, and how it copes with
 * lookups that fail, overlap or outlive it. The tests write files into a temporary folder, make it
 * the asset root, and wait in the event loop until shown() leaves pending. Two subclasses override
 * _lookUpAsset to throw or to hold back an answer, so the order of events is the test's choice.
 * The asset root is shared by the whole process and must be set before the image starts its
 * lookup.
 */
#include "qel_app_utils/ui/components/qel_image.h"
#include "qel_app_utils/ui/components/qel_image_data.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "tests/support/qel_test_support.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Twice as wide as high, unlike the 90x60 and 48x48 boxes below, so the size checks would notice a
// widget that took on the picture's own shape.
const QByteArray kSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 10'>"
                        "<rect x='0' y='0' width='20' height='10' fill='green'/></svg>";

// Encodes a real PNG in memory, so the test needs no image file of its own.
QByteArray pngBytes() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(0, 128, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The parent folders are made first, because QFile creates a file but not the folders leading to
// it.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Once armed, the lookup of each build fails in the chosen way.
class FailingLookUpImage : public QelImage {
public:
    // The moments differ in where the exception surfaces: out of the call itself, before any task
    // exists; inside the task before it has suspended; or inside the task after a trip through the
    // event loop.
    enum class Fail { whenCalled, beforeWaiting, afterWaiting };

    FailingLookUpImage() : QelImage(appLogo, Qt::black, 48, 48) {}
    void arm(Fail fail) { _fail = fail; }

protected:
    // Not a coroutine itself, as it has no co_await or co_return. That is why the throw for
    // whenCalled leaves the call directly instead of being stored in a task.
    QCoro::Task<std::optional<AppImageData>> _lookUpAsset(QWidget* screen) override {
        if (!_fail)
            return QelImage::_lookUpAsset(screen);
        if (*_fail == Fail::whenCalled)
            throw QelFormatError(QStringLiteral("asset store unavailable"));
        return failing(*_fail == Fail::afterWaiting);
    }

private:
    static QCoro::Task<std::optional<AppImageData>> failing(bool wait) {
        // Even a wait of zero milliseconds suspends the coroutine until the event loop runs its
        // timer, so the failure arrives after build() has returned.
        if (wait)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throw QelFormatError(QStringLiteral("asset store unavailable"));
    }

    // Empty until arm() is called, so the first build can load the real asset.
    std::optional<Fail> _fail;
};

// Holds one lookup's answer until the test opens it.
class HeldLookUp : public QObject {
    Q_OBJECT
public:
    explicit HeldLookUp(std::optional<AppImageData> answer) : answer(std::move(answer)) {}
    const std::optional<AppImageData> answer;
    bool answered = false; // the build that asked has gone on from here

signals:
    void opened();
};

// Once holding, each build's lookup waits for the next of the test's held answers, which
// outlive the image.
class HeldLookUpImage : public QelImage {
public:
    explicit HeldLookUpImage(QList<HeldLookUp*> held)
        : QelImage(appLogo, Qt::black, 48, 48), _held(std::move(held)) {}
    // Off at first, so that the build started by showing the image uses the normal lookup and
    // takes none of the held answers.
    bool holding = false;

protected:
    QCoro::Task<std::optional<AppImageData>> _lookUpAsset(QWidget* screen) override {
        if (!holding || _held.isEmpty())
            return QelImage::_lookUpAsset(screen);
        // Answers go out in the order of the calls: the first held build gets the first entry in
        // the list, the second build the next.
        return waitFor(_held.takeFirst());
    }

private:
    // Static, and so without access to the image: the coroutine may resume after the image is
    // destroyed and touches only held, which must still exist then.
    static QCoro::Task<std::optional<AppImageData>> waitFor(HeldLookUp* held) {
        // The signal is not remembered. It must be emitted after the build has started waiting
        // here, or the wait never ends.
        co_await qCoro(held, &HeldLookUp::opened);
        held->answered = true;
        co_return held->answer;
    }

    QList<HeldLookUp*> _held;
};

} // namespace

Q_DECLARE_METATYPE(QelImage::Shown)
Q_DECLARE_METATYPE(FailingLookUpImage::Fail)

class TestQelImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QelTheme::apply(); }
    // Runs after every test function and every data row. The temporary folder is gone by then, and
    // shippedLogoIsTintedSvg sets no root of its own, so it depends on this reset.
    void cleanup() { QelPaths::setAssetRoot({}); }

    void lookUpTable_data() {
        QTest::addColumn<QByteArray>("svg");   // null: no file
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QelImage::Shown>("shown");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("child");
        // A default QByteArray is null, which lookUpTable takes as "write no file". The garbage
        // bytes are not null, so that file exists but cannot be decoded.
        const QByteArray none;
        const QByteArray garbage("not an image at all");
        QTest::newRow("svg only") << kSvg << none << QelImage::Shown::svg
                                  << "assets/app/app_logo.svg" << "qelImageSvg";
        QTest::newRow("png only") << none << pngBytes() << QelImage::Shown::png
                                  << "assets/app/app_logo.png" << "qelImagePng";
        // The PNG is never decoded when an SVG exists (a broken one would show red).
        QTest::newRow("both") << kSvg << garbage << QelImage::Shown::svg
                              << "assets/app/app_logo.svg" << "qelImageSvg";
        QTest::newRow("neither") << none << none << QelImage::Shown::missing << ""
                                 << "qelImageMissing";
        QTest::newRow("unreadable png") << none << garbage << QelImage::Shown::error
                                        << "assets/app/app_logo.png" << "qelImageError";
        // The file is found, but drawing it fails. This ends in buildError with an empty path,
        // while the unreadable PNG above ends in error and keeps its path.
        QTest::newRow("svg that cannot be drawn") << QByteArray("<svg") << none
                                                  << QelImage::Shown::buildError
                                                  << "" << "qelImageBuildError";
    }

    void lookUpTable() {
        QFETCH(QByteArray, svg);
        QFETCH(QByteArray, png);
        QFETCH(QelImage::Shown, shown);
        QFETCH(QString, path);
        QFETCH(QString, child);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        if (!svg.isNull())
            write(root.filePath("assets/app/app_logo.svg"), svg);
        if (!png.isNull())
            write(root.filePath("assets/app/app_logo.png"), png);
        QelPaths::setAssetRoot(root.path());
        // Must be set up before the lookup runs, and the text must match the logged message letter
        // for letter, its spelling included. Qt Test also fails the row if the message never
        // comes.
        if (shown == QelImage::Shown::missing)
            QTest::ignoreMessage(QtInfoMsg,
                                 "QelImageData asset [assets/app/app_logo] NOTHIGN FOUND");

        const QColor tint = QelTheme::colors().primary;
        // The widget is created without a parent, so the test owns it.
        std::unique_ptr<QelImage> image(appLogo.toWidget(tint, 90, 60));
        // Pending: an empty box of exactly the requested size.
        QCOMPARE(image->shown(), QelImage::Shown::pending);
        QCOMPARE(image->size(), QSize(90, 60));
        auto* empty = image->findChild<QWidget*>(QStringLiteral("qelImageEmptyBox"));
        QVERIFY(empty);
        QCOMPARE(empty->size(), QSize(90, 60));

        image->show();
        QTRY_VERIFY(image->shown() != QelImage::Shown::pending);
        QCOMPARE(image->shown(), shown);
        QCOMPARE(image->shownPath(), path);
        QCOMPARE(image->size(), QSize(90, 60));
        // Lets outstanding events such as layout requests run before the child's size is measured.
        QCoreApplication::processEvents();
        QWidget* view = image->findChild<QWidget*>(child);
        QVERIFY(view);
        QCOMPARE(view->size(), QSize(90, 60));
        // The missing and error pictures are told apart by line colour as well as by name: here an
        // opaque grey-blue of red 69, green 90 and blue 100, below pure red.
        if (shown == QelImage::Shown::missing)
            QCOMPARE(view->property("lineColor").value<QColor>(), QColor(0xFF455A64));
        if (shown == QelImage::Shown::error)
            QCOMPARE(view->property("lineColor").value<QColor>(), QColor(Qt::red));
        // Spaces in the row name become underscores: "svg only" is saved as qel_image_svg_only.
        QelTestSupport::saveScreenshot(image.get(),
                                       QStringLiteral("qel_image_%1").arg(QTest::currentDataTag())
                                           .replace(QLatin1Char(' '), QLatin1Char('_')));
    }

    void failedBuildShowsTheErrorIcon_data() {
        QTest::addColumn<FailingLookUpImage::Fail>("fail");
        QTest::newRow("when called") << FailingLookUpImage::Fail::whenCalled;
        QTest::newRow("before waiting") << FailingLookUpImage::Fail::beforeWaiting;
        QTest::newRow("after waiting") << FailingLookUpImage::Fail::afterWaiting;
    }

    void failedBuildShowsTheErrorIcon() {
        QFETCH(FailingLookUpImage::Fail, fail);
        QTemporaryDir root;
        write(root.filePath("assets/app/app_logo.svg"), kSvg);
        QelPaths::setAssetRoot(root.path());
        FailingLookUpImage image;
        image.show();
        // The image first shows a good picture, so the failing build below has something to
        // replace.
        QTRY_COMPARE(image.shown(), QelImage::Shown::svg);

        image.arm(fail);
        // Registered before build(), because a lookup that throws when called can be reported
        // before build() returns.
        QTest::ignoreMessage(QtWarningMsg, "QelImage build failed: asset store unavailable");
        image.build();
        QTRY_COMPARE(image.shown(), QelImage::Shown::buildError);
        auto* icon = image.findChild<QLabel*>(QStringLiteral("qelImageBuildError"));
        QVERIFY(icon);
        QVERIFY(icon->isVisible());
        QTRY_COMPARE(icon->size(), QSize(48, 48));
        QVERIFY(!icon->pixmap().isNull());
        // Polled rather than checked once, as the old picture may be removed only on a later pass
        // of the event loop.
        QTRY_VERIFY(!image.findChild<QWidget*>(QStringLiteral("qelImageSvg")));
        QCOMPARE(image.size(), QSize(48, 48));
    }

    // Two builds in flight: only the newer one's answer is shown, whatever the order they
    // arrive in; an image gone before its answers ignores them.
    void onlyTheNewestBuildIsShown_data() {
        QTest::addColumn<QString>("order");
        QTest::newRow("older answers first") << "older first";
        QTest::newRow("newer answers first") << "newer first";
        QTest::newRow("image destroyed before the answers") << "destroyed";
    }
    void onlyTheNewestBuildIsShown() {
        QFETCH(QString, order);
        QTemporaryDir root;
        write(root.filePath("assets/app/app_logo.svg"), kSvg);
        QelPaths::setAssetRoot(root.path());
        HeldLookUp older(std::nullopt); // would show the crossed box
        HeldLookUp newer(AppImageData{QelAppImageAssetType::svg, "assets/app/app_logo.svg"});
        // The list order decides which build gets which answer: the first build() below takes
        // older, the second takes newer.
        auto image = std::make_unique<HeldLookUpImage>(QList<HeldLookUp*>{&older, &newer});
        image->show();
        // The normal build has to finish before holding is switched on, so that exactly the two
        // builds below are in flight.
        QTRY_COMPARE(image->shown(), QelImage::Shown::svg);
        image->holding = true;
        image->build();
        image->build();
        // Starting a build takes the earlier picture off show, even though no answer has come yet.
        QCOMPARE(image->shown(), QelImage::Shown::pending);

        if (order == QLatin1String("destroyed")) {
            // Both lookups are still suspended here. The held answers live on the test's stack, so
            // they outlast the image and can still be opened.
            image.reset();
            emit older.opened();
            emit newer.opened();
            // Nothing of the image is touched (the sanitizer build would tell).
            QTRY_VERIFY(older.answered && newer.answered);
            return;
        }
        // For "newer first", first is newer and second is older; the comparison by address then
        // picks whichever one is left.
        HeldLookUp& first = order == QLatin1String("older first") ? older : newer;
        HeldLookUp& second = &first == &older ? newer : older;
        emit first.opened();
        QTRY_VERIFY(first.answered);
        // The older answer on its own must change nothing, so the image stays pending. The newer
        // one is shown at once, without waiting for the older.
        QCOMPARE(image->shown(),
                 &first == &newer ? QelImage::Shown::svg : QelImage::Shown::pending);
        emit second.opened();
        QTRY_VERIFY(second.answered);
        // Holds in both orders: the newer answer has either just arrived or must survive the late,
        // outdated one, which would have brought up the missing box.
        QCOMPARE(image->shown(), QelImage::Shown::svg);
        QVERIFY(!image->findChild<QWidget*>(QStringLiteral("qelImageMissing")));
    }

    void lookUpAssetYields() {
        QTemporaryDir root;
        write(root.filePath("assets/app/app_logo.png"), pngBytes());
        QelPaths::setAssetRoot(root.path());
        // Runs an event loop until the task finishes, so the lookup can be tested directly,
        // without a widget or a screen.
        const auto found = QCoro::waitFor(appLogo.lookUpAsset(nullptr));
        QVERIFY(found.has_value());
        QCOMPARE(found->type, QelAppImageAssetType::png);
        QCOMPARE(found->path, QStringLiteral("assets/app/app_logo.png"));
        QCOMPARE(appLogo.type(), AppImageType::app);
        QCOMPARE(appLogo.name(), QStringLiteral("app_logo"));
        QCOMPARE(appLogo.folder(), QStringLiteral("assets/app"));
    }

    void shippedLogoIsTintedSvg() {
        // The logo in the built asset bundle, as the side menu shows it.
        const QelColorScheme& c = QelTheme::colors();
        QWidget frame;
        frame.setAutoFillBackground(true);
        QPalette pal = frame.palette();
        pal.setColor(QPalette::Window, c.primary);
        frame.setPalette(pal);
        auto* layout = new QHBoxLayout(&frame);
        // Adding the widgets to the layout makes the frame their parent, so they are deleted with
        // it and need no smart pointer.
        auto* big = appLogo.toWidget(c.onPrimary, 200, 200);
        auto* small = appLogo.toWidget(c.onPrimary, 90, 90);
        layout->addWidget(big);
        layout->addWidget(small);
        frame.show();
        QTRY_VERIFY(big->shown() != QelImage::Shown::pending);
        QTRY_VERIFY(small->shown() != QelImage::Shown::pending);
        QCOMPARE(big->shown(), QelImage::Shown::svg);
        QCOMPARE(big->size(), QSize(200, 200));
        QCOMPARE(small->size(), QSize(90, 90));
        QelTestSupport::saveScreenshot(&frame, QStringLiteral("qel_image_app_logo"));
    }
};

// The include below brings in the meta-object code for the Q_OBJECT classes declared in this .cpp,
// HeldLookUp and the test class. It has to come after their definitions.
QTEST_MAIN(TestQelImage)
#include "tst_qel_image.moc"
