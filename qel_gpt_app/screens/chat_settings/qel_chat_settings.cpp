/*
 * Builds a page of four slider cards whose movements write straight into the page's edited values,
 * while the options it started from stay as they were. Each slider works in whole steps that are
 * turned into option values, stored through a callback and shown in a bubble during a drag. Saving
 * packs the edited values and pops the page with them. The section for clearing the history is
 * built with the rest but stays hidden until a callback is set, and the callback runs only after a
 * dialog confirms it.
 */
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"

#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QFrame>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The value label shown above the thumb while the slider is dragged.
class ValueBubble : public QLabel {
public:
    // Starts under the slider and moves up to the card when shown, so it is not clipped.
    explicit ValueBubble(QSlider* slider) : QLabel(slider), _slider(slider) {
        // Named after its slider, which therefore needs its name first: lengthSlider gives
        // lengthSliderValue.
        setObjectName(slider->objectName() + QStringLiteral("Value"));
        const QelColorScheme& c = QelTheme::colors();
        setAlignment(Qt::AlignCenter);
        setFont(QelTheme::font(QelTextStyle::labelMedium));
        setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 14px; "
                                     "padding: 4px 10px;")
                          .arg(QelTheme::css(c.primary), QelTheme::css(c.onPrimary)));
        // Hidden explicitly, so that showing the slider does not show its child as well.
        hide();
    }

    // Puts the bubble above the thumb. The move to the slider's parent waits until here because
    // the slider gets its card only after the bubble is made. setParent hides a widget, hence the
    // show after it; on later calls the parents already match and the visibility is left alone.
    void follow() {
        if (parentWidget() != _slider->parentWidget()) {
            setParent(_slider->parentWidget());
            show();
        }
        // The text may have changed length, and the position below is worked out from the new
        // size.
        adjustSize();
        // The style is asked where it draws the thumb, so the option has to describe the slider as
        // it stands. It is filled by hand because QSlider's own initStyleOption is protected.
        QStyleOptionSlider option;
        option.initFrom(_slider);
        option.orientation = _slider->orientation();
        option.minimum = _slider->minimum();
        option.maximum = _slider->maximum();
        option.sliderPosition = _slider->sliderPosition();
        option.sliderValue = _slider->value();
        const QRect handle = _slider->style()->subControlRect(
            QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, _slider);
        // The thumb's rectangle is in the slider's coordinates, the bubble's position in those of
        // their common parent.
        const QPoint centre = _slider->mapTo(parentWidget(), handle.center());
        // Centred on the thumb, its bottom 2 px above the slider: a bubble of 40 by 26 for a thumb
        // centred at x 150 on a slider at y 90 goes to (130, 62).
        move(centre.x() - width() / 2, _slider->y() - height() - 2);
        raise();
    }

private:
    QSlider* _slider;
};

// The thumb is 20 px high on a groove of 4 px, so a margin of -8 px lets it stand out equally
// above and below: (20 - 4) / 2 = 8. The focus background is the primary colour at an alpha of 20
// out of 255, about 8 percent.
QString sliderCss() {
    const QelColorScheme& c = QelTheme::colors();
    return QStringLiteral(
               "QSlider { min-height: 32px; }"
               "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
               "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
               "QSlider::handle:horizontal { width: 20px; height: 20px; margin: -8px 0; "
               "border-radius: 10px; background: %2; }"
               "QSlider:focus { background: %3; border-radius: 16px; }")
        .arg(QelTheme::css(c.primaryContainer), QelTheme::css(c.primary),
             QelTheme::css(QColor(c.primary.red(), c.primary.green(), c.primary.blue(), 20)));
}

} // namespace

QelChatSettings::QelChatSettings(QelOpenAiChatOptions options, QWidget* parent)
    : QWidget(parent), _options(options), _maxTokens(options.maxTokens()),
      _temperature(options.temperature()), _presencePenalty(options.presencePenalty()),
      _frequencyPenalty(options.frequencyPenalty()) {
    setObjectName(QStringLiteral("qelChatSettings"));
    // The sliders take their starting positions from the edited values, so those must be set by
    // now.
    build();
}

double QelChatSettings::_toPrecission(double value) {
    // Works in tenths: 1.26 becomes 12.6, rounds to 13 and comes back as 1.3.
    return double(std::llround(value * 10.0)) / 10.0;
}

QelOpenAiChatOptions QelChatSettings::editedOptions() const {
    // n and stream are not carried over from the starting options.
    return QelOpenAiChatOptions({.temperature = _temperature,
                                 .n = 1,
                                 .stream = true,
                                 .maxTokens = _maxTokens,
                                 .presencePenalty = _presencePenalty,
                                 .frequencyPenalty = _frequencyPenalty});
}

void QelChatSettings::build() {
    QelTheme::fillBackground(this);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto* bar = new QelTitleBar(qelTr(QStringLiteral("chatSettingsScreenTitle")));
    bar->addAction(_saveSettingsBtn());
    auto* gap = new QWidget;
    gap->setFixedWidth(20);
    bar->addAction(gap);
    page->addWidget(bar);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("qelChatSettingsBody"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, and only its height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_items());
    // Has to follow setWidget, which turns this flag on for the widget it is given; with both
    // flags off the page's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->widget()->setAutoFillBackground(false);
    page->addWidget(scroll, 1);
}

QPushButton* QelChatSettings::_saveSettingsBtn() {
    auto* save = new QPushButton(qelTr(QStringLiteral("save")));
    save->setObjectName(QStringLiteral("qelChatSettingsSave"));
    save->setAccessibleName(save->text());
    save->setProperty("qelFilled", true);
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QPushButton::clicked, this, &QelChatSettings::_saveSettings);
    return save;
}

void QelChatSettings::_saveSettings() {
    // The values are read at the click, so the last slider movement is included. The struct can
    // travel in a QVariant because its header declares it as a metatype.
    QelNavigator::pop(this, QVariant::fromValue(QelChatSettingsArgs{editedOptions()}));
}

QWidget* QelChatSettings::_items() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 0, 10, 10);
    column->setSpacing(0);
    column->addWidget(_lengthEdit());
    column->addWidget(_creativityEdit());
    column->addSpacing(10);
    auto* heading = QelText::text(qelTr(QStringLiteral("advanced")), 1,
                                  QelTextStyle::titleMedium);
    heading->setObjectName(QStringLiteral("qelChatSettingsAdvanced"));
    auto* headingBox = new QWidget;
    auto* headingMargin = new QVBoxLayout(headingBox);
    headingMargin->setContentsMargins(10, 0, 10, 6);
    headingMargin->addWidget(heading);
    column->addWidget(headingBox);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(QelTheme::css(QelTheme::colors().outlineVariant)));
    column->addWidget(divider);
    column->addWidget(_presencePenaltyEdit());
    column->addWidget(_frequencyPenaltyEdit());
    column->addWidget(_historySection());
    // Takes up the spare height of a tall page, so the cards stay together at the top.
    column->addStretch(1);
    return content;
}

QWidget* QelChatSettings::_historySection() {
    _history = new QWidget;
    _history->setObjectName(QStringLiteral("qelChatSettingsHistory"));
    auto* column = new QVBoxLayout(_history);
    column->setContentsMargins(10, 16, 10, 6);
    column->setSpacing(8);
    column->addWidget(QelText::text(qelTr(QStringLiteral("history.heading")), 1,
                                    QelTextStyle::titleMedium));
    _clearHistoryButton = new QPushButton(qelTr(QStringLiteral("history.clearAll")));
    _clearHistoryButton->setObjectName(QStringLiteral("qelClearHistory"));
    _clearHistoryButton->setAccessibleName(_clearHistoryButton->text());
    _clearHistoryButton->setCursor(Qt::PointingHandCursor);
    // The returned task is not kept: the coroutine goes on by itself when the dialog closes.
    connect(_clearHistoryButton, &QPushButton::clicked, this,
            [this] { _confirmClearHistory(); });
    column->addWidget(_clearHistoryButton, 0, Qt::AlignLeft);
    // An explicit hide survives the showing of the page, so the section appears only through
    // setClearHistory.
    _history->hide();
    return _history;
}

void QelChatSettings::setClearHistory(std::function<void()> clear) {
    _clearHistory = std::move(clear);
    // An empty function hides the section again, so the button is offered only while there is
    // something to run. The section exists by now, since the constructor builds it.
    _history->setVisible(bool(_clearHistory));
}

// Asks first and clears afterwards. The confirming button closes the dialog with true and the
// cancelling one without a value, so anything but an explicit yes leaves the history alone.
QCoro::Task<> QelChatSettings::_confirmClearHistory() {
    auto* cancel = new QPushButton(qelTr(QStringLiteral("cancel")));
    cancel->setObjectName(QStringLiteral("qelClearHistoryCancel"));
    connect(cancel, &QPushButton::clicked, cancel, [cancel] { QelLauncher::close(cancel); });
    auto* confirm = new QPushButton(qelTr(QStringLiteral("history.clearAll")));
    confirm->setObjectName(QStringLiteral("qelClearHistoryConfirm"));
    connect(confirm, &QPushButton::clicked, confirm,
            [confirm] { QelLauncher::close(confirm, true); });
    // The page may be destroyed while the dialog is open, and the coroutine would then resume with
    // a dangling this.
    QPointer<QelChatSettings> self(this);
    const QList<QWidget*> actions{cancel, confirm};
    const QelLauncher::Result result = co_await QelLauncher::simpleDialog(
        this, actions, qelTr(QStringLiteral("history.confirmClear")));
    // The pointer is tested first, because _clearHistory is a member of the page. The callback is
    // tested again, since it may have been emptied while the dialog was open.
    if (!self || !result || !result->toBool() || !_clearHistory)
        co_return;
    _clearHistory();
}

QWidget* QelChatSettings::_settingsItem(QWidget* slider, const QString& hint,
                                        const QString& title) {
    const QelColorScheme& c = QelTheme::colors();
    auto* outer = new QWidget;
    auto* margin = new QVBoxLayout(outer);
    margin->setContentsMargins(10, 10, 10, 10);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("qelSettingsCard"));
    // The selector names the card, so the background and the rounded corners do not spread to the
    // labels inside it.
    card->setStyleSheet(QStringLiteral("#qelSettingsCard { background: %1; border-radius: 12px; }")
                            .arg(QelTheme::css(c.cardColor)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);
    column->addWidget(QelText::text(title, 1, QelTextStyle::titleLarge));
    column->addSpacing(10);
    QelTextLabel* hintLabel = QelText::text(hint, 10, QelTextStyle::labelMedium);
    hintLabel->setColor(c.onSurfaceVariant);
    column->addWidget(hintLabel);
    // The value bubble appears in this gap, just above the slider.
    column->addSpacing(30);
    slider->setParent(card);
    // Read out as its title; the hint tells what it changes.
    slider->setAccessibleName(title);
    slider->setAccessibleDescription(hint);
    column->addWidget(slider);
    margin->addWidget(card);
    return outer;
}

// QSlider knows only integers, so it runs from 0 to divisions and each step stands for min + k *
// step. From -2 to 2 in 20 divisions a step is 0.2, and -0.6 sits at step 7. The store callback
// receives the option value, never the step number.
QWidget* QelChatSettings::_slider(const QString& name, Slider range, double value, bool whole,
                                  std::function<void(double)> store) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setStyleSheet(sliderCss());
    slider->setCursor(Qt::PointingHandCursor);
    slider->setRange(0, range.divisions);
    // The default page step of 10 would cross a slider of 10 divisions in one go.
    slider->setPageStep(1);
    const double step = (range.max - range.min) / range.divisions;
    // Set before valueChanged is connected, so nothing is stored yet and a starting value between
    // two steps is kept until the slider moves. A length of 255 gives 24.5 and is shown at step
    // 25, which stands for 260. Values outside the range end up at the nearest end.
    slider->setValue(int(std::lround((value - range.min) / step)));

    auto label = [whole](double v) {
        return whole ? QString::number(std::llround(v)) : QString::number(v, 'f', 1);
    };
    // Readers get the value a step stands for (1.4), not the step's number (7).
    QelAccessible::markSteppedSlider(slider, range.min, range.max, whole ? 0 : 1);
    auto* bubble = new ValueBubble(slider);
    bubble->setText(label(value));
    connect(slider, &QSlider::valueChanged, slider,
            [slider, bubble, range, whole, label, store = std::move(store)](int k) {
                // The snapped value: min + k * (max - min) / divisions.
                const double snapped = range.min + k * (range.max - range.min) / range.divisions;
                // Rounding removes what binary fractions leave behind: step 7 from -2 to 2 comes
                // out as -0.6000000000000001 and is stored as -0.6.
                const double stored =
                    whole ? double(std::llround(snapped)) : _toPrecission(snapped);
                store(stored);
                bubble->setText(label(stored));
                // Changes made with the keyboard leave the bubble hidden, as only a press shows
                // it. A visible one is placed again because the new text may differ in width.
                if (bubble->isVisible())
                    bubble->follow();
            });
    // follow shows the bubble only when it changes its parent, so every press after the first
    // depends on the show here.
    connect(slider, &QSlider::sliderPressed, bubble, [bubble] {
        bubble->follow();
        bubble->show();
    });
    connect(slider, &QSlider::sliderMoved, bubble, [bubble] { bubble->follow(); });
    connect(slider, &QSlider::sliderReleased, bubble, &QWidget::hide);
    return slider;
}

// From 10 to 810 in 80 divisions a step is 10 tokens: step 24 stands for 250. The value arrives
// already rounded to a whole number, so the cast to int loses nothing.
QWidget* QelChatSettings::_lengthEdit() {
    QWidget* slider = _slider(QStringLiteral("lengthSlider"), {10, 810, 80}, _maxTokens, true,
                              [this](double v) { _maxTokens = int(v); });
    return _settingsItem(slider, qelTr(QStringLiteral("answerLengthEditHint")),
                         qelTr(QStringLiteral("answerLength")));
}

// Steps of 0.2 from 0 to 2, so 1 is at step 5, the middle.
QWidget* QelChatSettings::_creativityEdit() {
    QWidget* slider = _slider(QStringLiteral("creativitySlider"), {0, 2, 10}, _temperature,
                              false, [this](double v) { _temperature = v; });
    return _settingsItem(slider, qelTr(QStringLiteral("temperatureEditHint")),
                         qelTr(QStringLiteral("temperatureEdit")));
}

// The range is symmetric, so no penalty (0) is at step 10, the exact middle of 20.
QWidget* QelChatSettings::_presencePenaltyEdit() {
    QWidget* slider = _slider(QStringLiteral("presencePenaltySlider"), {-2, 2, 20},
                              _presencePenalty, false, [this](double v) { _presencePenalty = v; });
    return _settingsItem(slider, qelTr(QStringLiteral("presencePenaltyEditHint")),
                         qelTr(QStringLiteral("presencePenalty")));
}

// Steps as for the presence penalty, but stored in a member of its own: step 5 stands for -1. The
// callback captures the page, which holds the slider as a descendant and so lives as long as it.
QWidget* QelChatSettings::_frequencyPenaltyEdit() {
    QWidget* slider = _slider(QStringLiteral("frequencyPenaltySlider"), {-2, 2, 20},
                              _frequencyPenalty, false,
                              [this](double v) { _frequencyPenalty = v; });
    return _settingsItem(slider, qelTr(QStringLiteral("frequencyPenaltyEditHint")),
                         qelTr(QStringLiteral("frequencyPenalty")));
}
