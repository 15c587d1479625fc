/*
 * Moves the chat settings page's sliders and presses its buttons in a real window, then checks the
 * values the page reports and the result it hands back on closing. Before each test, init opens a
 * new window, pushes a page with known starting options and leaves a coroutine waiting for that
 * page to close. The coroutine fills an Outcome, which the tests poll after pressing save or back.
 * Sliders hold whole-number positions, so a test sets a position and compares the option value
 * derived from it.
 */
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// The closed flag is needed beside the result: a page left without saving gives an empty result,
// which looks the same as a page still open.
struct Outcome {
    bool closed = false;
    QelNavigator::Result result;
};

// A QCoro task starts at once and goes on after the dropped task object, so callers get control
// back while the page is open. The Outcome is held by reference and must outlive the page. The
// closed flag is set last, so whoever sees it can read the result.
QCoro::Task<> pushInto(QWidget* window, QWidget* page, Outcome& out) {
    out.result = co_await QelNavigator::push(window, page);
    out.closed = true;
}

} // namespace

class TestQelChatSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }
    void init();
    void cleanup() { _window.reset(); }

    void everyLengthPositionStoresItsWholeNumber();
    void creativitySnapsToOneDecimal_data();
    void creativitySnapsToOneDecimal();
    void penaltiesPassThroughZero();
    void valueLabelFollowsTheDrag();
    void saveWithoutChangesHandsBackTheStartingValues();
    void saveHandsBackTheEditedValues();
    void eachValueKeepsItsPlace_data();
    void eachValueKeepsItsPlace();
    void backHandsBackNothing();
    void roundingHalvesAwayFromZero();

private:
    // Looks only inside the page made by init; findChild gives null for an unknown object name.
    QSlider* slider(const char* name) const { return _page->findChild<QSlider*>(name); }

    // Reset in cleanup, which QtTest also runs after a failed check, so no window stays open into
    // the next test.
    std::unique_ptr<QWidget> _window;
    QelChatSettings* _page = nullptr;
    Outcome _outcome;
};

void TestQelChatSettings::init() {
    _window = std::make_unique<QWidget>();
    _window->resize(800, 700);
    _window->show();
    // A failure here leaves init before a page is built, and QtTest then skips the test itself.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // The member outlives each test; a closed flag left true would end the next test's wait at
    // once.
    _outcome = {};
    // Starting options that differ from what saving writes for n and stream.
    _page = new QelChatSettings(QelOpenAiChatOptions(1.0, 3, false, 400, 0.0, 0.0));
    pushInto(_window.get(), _page, _outcome);
    QTRY_VERIFY(_page->isVisible());
}

void TestQelChatSettings::everyLengthPositionStoresItsWholeNumber() {
    QSlider* length = slider("lengthSlider");
    // Position k stands for 10 + 10 * k tokens, so 0 to 80 covers 10 to 810, and 400 sits at (400
    // - 10) / 10 = 39.
    QCOMPARE(length->maximum(), 80);
    QCOMPARE(length->value(), 39); // 400
    for (int k = 0; k <= 80; ++k) {
        length->setValue(k);
        QCOMPARE(_page->maxTokens(), 10 + 10 * k);
    }
    // The way back from tokens to a position: 240 gives 23, 420 gives 41 and 470 gives 46, with no
    // remainder lost in the integer division.
    for (int wanted : {240, 420, 470}) {
        length->setValue((wanted - 10) / 10);
        QCOMPARE(_page->maxTokens(), wanted);
    }
}

// One position is a step of 0.2. In doubles 3 * 0.2 is 0.6000000000000001 and 7 * 0.2 is
// 1.4000000000000001, so those two rows fail if the page stores the plain product.
void TestQelChatSettings::creativitySnapsToOneDecimal_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("label");
    QTest::newRow("0") << 0 << 0.0 << "0.0";
    QTest::newRow("three steps up from 0") << 3 << 0.6 << "0.6";
    QTest::newRow("7") << 7 << 1.4 << "1.4";
    QTest::newRow("top") << 10 << 2.0 << "2.0";
}

void TestQelChatSettings::creativitySnapsToOneDecimal() {
    QFETCH(int, position);
    QFETCH(double, stored);
    QFETCH(QString, label);
    QSlider* creativity = slider("creativitySlider");
    // No row uses position 5, so the slider really moves in each of them.
    QCOMPARE(creativity->value(), 5); // 1.0
    creativity->setValue(position);
    // QCOMPARE accepts doubles that are merely close and would let an unrounded product pass.
    QVERIFY(_page->temperature() == stored); // exactly the nearest double
    QCOMPARE(_page->findChild<QLabel*>("creativitySliderValue")->text(), label);
}

void TestQelChatSettings::penaltiesPassThroughZero() {
    for (const char* name : {"presencePenaltySlider", "frequencyPenaltySlider"}) {
        QSlider* penalty = slider(name);
        QCOMPARE(penalty->maximum(), 20);
        QCOMPARE(penalty->value(), 10);
        // Moved away first, because setting a slider to the position it already has changes
        // nothing. Position p stands for -2.0 + 0.2 * p, so 10 is zero, 1 is -1.8 and 19 is 1.8.
        penalty->setValue(1);
        penalty->setValue(10);
    }
    QVERIFY(_page->presencePenalty() == 0.0);
    QVERIFY(_page->frequencyPenalty() == 0.0);
    slider("presencePenaltySlider")->setValue(1);
    QVERIFY(_page->presencePenalty() == -1.8);
    slider("frequencyPenaltySlider")->setValue(19);
    QVERIFY(_page->frequencyPenalty() == 1.8);
    QCOMPARE(_page->findChild<QLabel*>("presencePenaltySliderValue")->text(), QString("-1.8"));
}

void TestQelChatSettings::valueLabelFollowsTheDrag() {
    QSlider* length = slider("lengthSlider");
    auto* bubble = _page->findChild<QLabel*>("lengthSliderValue");
    QVERIFY(!bubble->isVisible());
    QTest::mousePress(length, Qt::LeftButton, {},
                      QPoint(length->width() / 2, length->height() / 2));
    QTRY_VERIFY(bubble->isVisible());
    // Compared with the page's current value, not a fixed number, since a press in the middle may
    // move the handle, depending on the style.
    QCOMPARE(bubble->text(), QString::number(_page->maxTokens()));
    QTest::mouseRelease(length, Qt::LeftButton, {},
                        QPoint(length->width() / 2, length->height() / 2));
    QVERIFY(!bubble->isVisible());
}

void TestQelChatSettings::saveWithoutChangesHandsBackTheStartingValues() {
    _page->findChild<QPushButton*>("qelChatSettingsSave")->click();
    QTRY_VERIFY(_outcome.closed);
    // The type is checked first, because reading a QVariant as a type it cannot convert to gives a
    // default object instead of an error.
    QVERIFY(_outcome.result && _outcome.result->canConvert<QelChatSettingsArgs>());
    QCOMPARE(_outcome.result->value<QelChatSettingsArgs>().options,
             QelOpenAiChatOptions(1.0, 1, true, 400, 0.0, 0.0));
}

// Length 23 gives 240 tokens and creativity 3 gives 0.6; the penalties go to both ends of their
// range, 0 for -2.0 and 20 for 2.0.
void TestQelChatSettings::saveHandsBackTheEditedValues() {
    slider("lengthSlider")->setValue(23);
    slider("creativitySlider")->setValue(3);
    slider("presencePenaltySlider")->setValue(0);
    slider("frequencyPenaltySlider")->setValue(20);
    _page->findChild<QPushButton*>("qelChatSettingsSave")->click();
    QTRY_VERIFY(_outcome.closed);
    QVERIFY(_outcome.result);
    QCOMPARE(_outcome.result->value<QelChatSettingsArgs>().options,
             QelOpenAiChatOptions({.temperature = 0.6,
                                   .maxTokens = 240,
                                   .presencePenalty = -2.0,
                                   .frequencyPenalty = 2.0}));
}

// Starting options whose doubles all differ come back from the page each in its own place,
// whether its slider was moved or not: a swap of two penalties would show.
void TestQelChatSettings::eachValueKeepsItsPlace_data() {
    // Positions of the creativity, presence and frequency sliders (-1: kept), and the values
    // saved: temperature, presence penalty, frequency penalty.
    QTest::addColumn<QList<int>>("moves");
    // In the second row 7 gives 1.4, 3 gives -2.0 + 0.6 = -1.4 and 16 gives -2.0 + 3.2 = 1.2.
    QTest::addColumn<QList<double>>("saved");
    QTest::newRow("none moved") << QList<int>{-1, -1, -1} << QList<double>{0.4, -1.2, 1.6};
    QTest::newRow("each moved") << QList<int>{7, 3, 16} << QList<double>{1.4, -1.4, 1.2};
    QTest::newRow("presence moved") << QList<int>{-1, 11, -1} << QList<double>{0.4, 0.2, 1.6};
    QTest::newRow("frequency moved") << QList<int>{-1, -1, 6} << QList<double>{0.4, -1.2, -0.8};
}

void TestQelChatSettings::eachValueKeepsItsPlace() {
    QFETCH(QList<int>, moves);
    QFETCH(QList<double>, saved);
    const QelOpenAiChatOptions start({.temperature = 0.4,
                                      .n = 3,
                                      .stream = false,
                                      .maxTokens = 300,
                                      .presencePenalty = -1.2,
                                      .frequencyPenalty = 1.6});
    auto* page = new QelChatSettings(start);
    // This second page gets its own Outcome, so the one belonging to the page from init stays
    // untouched.
    Outcome outcome;
    pushInto(_window.get(), page, outcome);
    QTRY_VERIFY(page->isVisible());
    const char* const names[] = {"creativitySlider", "presencePenaltySlider",
                                 "frequencyPenaltySlider"};
    // The starting values as positions: 0.4 / 0.2 = 2, (-1.2 + 2.0) / 0.2 = 4 and (1.6 + 2.0) /
    // 0.2 = 18.
    const int startPositions[] = {2, 4, 18};
    for (int i = 0; i < 3; ++i) {
        auto* slider = page->findChild<QSlider*>(names[i]);
        QCOMPARE(slider->value(), startPositions[i]);
        if (moves[i] >= 0)
            slider->setValue(moves[i]);
    }
    page->findChild<QPushButton*>("qelChatSettingsSave")->click();
    QTRY_VERIFY(outcome.closed);
    QVERIFY(outcome.result);
    const QelOpenAiChatOptions options = outcome.result->value<QelChatSettingsArgs>().options;
    QCOMPARE(options, QelOpenAiChatOptions({.temperature = saved[0],
                                            .n = 1,
                                            .stream = true,
                                            .maxTokens = 300,
                                            .presencePenalty = saved[1],
                                            .frequencyPenalty = saved[2]}));
}

void TestQelChatSettings::backHandsBackNothing() {
    // Makes an edit first, so that going back has something to drop.
    slider("lengthSlider")->setValue(0);
    _page->findChild<QToolButton*>("qelBackButton")->click();
    QTRY_VERIFY(_outcome.closed);
    QVERIFY(!_outcome.result);
}

void TestQelChatSettings::roundingHalvesAwayFromZero() {
    QVERIFY(QelChatSettings::_toPrecission(0.6000000000000001) == 0.6);
    // 0.25 is exact in binary, so this and the next line are true ties: the result moves away from
    // zero on both sides.
    QVERIFY(QelChatSettings::_toPrecission(0.25) == 0.3);
    QVERIFY(QelChatSettings::_toPrecission(-0.25) == -0.3);
    QVERIFY(QelChatSettings::_toPrecission(-1.7999999999999998) == -1.8);
}

// Supplies main with a QApplication. The moc file is included below because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(TestQelChatSettings)
#include "tst_qel_chat_settings.moc"
