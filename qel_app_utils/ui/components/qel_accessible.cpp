/*
 * Supplies Qt with accessible interfaces for page tabs, stepped sliders, buttons with inner
 * widgets and plain containers, and sends their change events. The mark functions store a kind as
 * a dynamic property on the widget; the factory reads it when Qt asks for an interface and picks
 * the class to build. Widgets without a kind are answered by class name, and only once install()
 * has set containersInstalled. Slider numbers all come from properties on the slider itself, so
 * the interface and the change event agree.
 */
#include "qel_app_utils/ui/components/qel_accessible.h"

#include "qel_app_utils/ui/components/qel_accessible_container.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QSlider>

#include <cmath>

namespace {

// What the factory builds for a widget: set as a dynamic property before it is asked.
const char* const kKind = "qelAccessibleKind";
// Written by markSteppedSlider and read back on each question, so marking a slider again with
// other limits takes effect without a new interface.
const char* const kMinimum = "qelAccessibleMinimum";
const char* const kMaximum = "qelAccessibleMaximum";
const char* const kDecimals = "qelAccessibleDecimals";

// Starts at 1 because a widget without the property reads as 0, which must match no kind.
enum Kind { pageTabList = 1, pageTab = 2, steppedSlider = 3 };

class PageTabAccessible : public QelAccessibleContainer {
public:
    explicit PageTabAccessible(QAbstractButton* tab)
        : QelAccessibleContainer(tab, QAccessible::PageTab) {}

    QAbstractButton* tab() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // An accessible name set on the tab wins; the label it shows is the fallback.
        if (t == QAccessible::Name && text.isEmpty())
            text = tab()->text();
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // Read from the button on each call, so there is no second copy of the selection to keep
        // in step.
        s.selected = tab()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        // Out of reach while disabled, e.g. under a dialog.
        if (!widget()->isEnabled())
            return;
        if (action == pressAction())
            tab()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// A button with widgets inside (a progress indicator in place of its text, say): Qt's button
// would list them hidden too.
class ButtonWithPartsAccessible : public QelAccessibleContainer {
public:
    explicit ButtonWithPartsAccessible(QAbstractButton* button)
        : QelAccessibleContainer(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::Role role() const override {
        // Asked each time, since a button may become checkable after its interface was built; the
        // role given to the constructor is not the one reported.
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override {
        QString text = QelAccessibleContainer::text(t);
        // The "&" that marks a shortcut letter would otherwise be part of the name: "&Save" is
        // reported as "Save".
        if (t == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QelAccessibleContainer::state();
        s.pressed = button()->isDown();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{button()->isCheckable() ? toggleAction() : pressAction()} +
               QelAccessibleContainer::actionNames();
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled())
            return;
        // Both actions end in click(), which toggles a checkable button and emits the same signals
        // as a mouse click.
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QelAccessibleContainer::doAction(action);
    }
};

// Looks at direct children, hidden ones included, so a button whose indicator is not showing at
// the moment still counts.
bool hasChildWidgets(const QObject* object) {
    for (const QObject* child : object->children())
        if (child->isWidgetType())
            return true;
    return false;
}

class SteppedSliderAccessible : public QelAccessibleContainer, public QAccessibleValueInterface {
public:
    explicit SteppedSliderAccessible(QSlider* slider)
        : QelAccessibleContainer(slider, QAccessible::Slider) {}

    QSlider* slider() const { return static_cast<QSlider*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QelAccessibleContainer::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(QelAccessible::sliderValue(slider()), 'f', decimals());
        return QelAccessibleContainer::text(t);
    }

    QVariant currentValue() const override { return QelAccessible::sliderValue(slider()); }
    void setCurrentValue(const QVariant& value) override {
        if (!widget()->isEnabled())
            return;
        // The reverse of sliderValue: the number is turned into the nearest step. With 0 to 2 over
        // 10 steps, 1.45 is 7.25 steps of 0.2, so the slider goes to step 7 and reports 1.4.
        // QSlider itself keeps the result within its range.
        const double step = minimumStepSize().toDouble();
        const double min = minimumValue().toDouble();
        // A slider without steps gives 0 here, which must not be divided by.
        if (step > 0)
            slider()->setValue(slider()->minimum() +
                               int(std::lround((value.toDouble() - min) / step)));
    }
    QVariant maximumValue() const override { return slider()->property(kMaximum); }
    QVariant minimumValue() const override { return slider()->property(kMinimum); }
    QVariant minimumStepSize() const override {
        const int steps = slider()->maximum() - slider()->minimum();
        if (steps <= 0)
            return 0.0;
        // For example, 0.0 to 2.0 over slider positions 0 to 10 gives 0.2.
        return (maximumValue().toDouble() - minimumValue().toDouble()) / steps;
    }

private:
    int decimals() const { return slider()->property(kDecimals).toInt(); }
};

// Kept apart from the factory's installation: marking a widget installs the factory too, but must
// not change how unmarked widgets are reported.
bool containersInstalled = false;

// Built on first use, and handed out by reference so that setWatcher can replace it. Empty means
// no watcher.
QelAccessible::Watcher& watcher() {
    static QelAccessible::Watcher watching;
    return watching;
}

// Returning null passes the question on, to other factories or to Qt's own interfaces. The kind is
// checked before the class name, so a marked widget is answered the first time it is asked about,
// under its most derived class.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    switch (object->property(kKind).toInt()) {
    case pageTabList:
        return new QelAccessibleContainer(static_cast<QWidget*>(object), QAccessible::PageTabList);
    case pageTab:
        if (auto* button = qobject_cast<QAbstractButton*>(object))
            return new PageTabAccessible(button);
        return nullptr;
    case steppedSlider:
        if (auto* slider = qobject_cast<QSlider*>(object))
            return new SteppedSliderAccessible(slider);
        return nullptr;
    default:
        break;
    }
    if (!containersInstalled)
        return nullptr;
    // Asked from the most derived class up: this answers for the widgets Qt has nothing more
    // particular for (plain widgets, frames, our own views) and for page stacks.
    if (className == QLatin1String("QWidget"))
        return new QelAccessibleContainer(static_cast<QWidget*>(object));
    // The cast holds because Qt passes only names from the object's own class chain.
    if ((className == QLatin1String("QPushButton") || className == QLatin1String("QToolButton")) &&
        hasChildWidgets(object))
        return new ButtonWithPartsAccessible(static_cast<QAbstractButton*>(object));
    // Qt's scroll area lists its viewport and scroll bars only: a control placed over the
    // view (a button that returns to the end) would be out of reach.
    if (className == QLatin1String("QScrollArea"))
        return new QelAccessibleContainer(static_cast<QWidget*>(object));
    if (className == QLatin1String("QFrame"))
        return new QelAccessibleContainer(static_cast<QWidget*>(object), QAccessible::Border);
    // A stacked widget is also a QFrame, but its own name is asked first, so it gets this role and
    // not Border.
    if (className == QLatin1String("QStackedWidget"))
        return new QelAccessibleContainer(static_cast<QWidget*>(object), QAccessible::LayeredPane);
    return nullptr;
}

void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Marks the widget and makes sure the next question about it is answered by the factory,
// dropping an interface Qt may already have made for it.
void mark(QWidget* widget, Kind kind) {
    installFactory();
    // Must come before the query below, which may build the interface through the factory and
    // needs the kind by then.
    widget->setProperty(kKind, int(kind));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return;
    const QAccessible::Role wanted = kind == pageTabList ? QAccessible::PageTabList
                                     : kind == pageTab   ? QAccessible::PageTab
                                                         : QAccessible::Slider;
    // A tab list has no class of its own: unmarked widgets get QelAccessibleContainer as well, so
    // only the role tells them apart.
    const bool ours = kind == pageTabList ? iface->role() == wanted
                      : kind == pageTab   ? dynamic_cast<PageTabAccessible*>(iface) != nullptr
                                        : dynamic_cast<SteppedSliderAccessible*>(iface) != nullptr;
    if (!ours)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

} // namespace

bool QelAccessible::isListening() {
    // A watcher alone is enough, since notify calls it even when no reader is active.
    return QAccessible::isActive() || watcher();
}

void QelAccessible::notify(QAccessibleEvent* event) {
    if (watcher())
        watcher()(event);
    QAccessible::updateAccessibility(event);
}

void QelAccessible::setWatcher(Watcher watching) {
    // An empty function removes the watcher.
    watcher() = std::move(watching);
}

void QelAccessible::install() {
    // Unlike mark, this drops no interface already made, so a widget asked about earlier keeps the
    // one it has.
    containersInstalled = true;
    installFactory();
}

void QelAccessible::markPageTabList(QWidget* list) {
    mark(list, pageTabList);
}

void QelAccessible::markPageTab(QAbstractButton* tab) {
    // Tested before mark sets the kind, so that marking the same tab again does not connect a
    // second time.
    if (tab->property(kKind).toInt() != pageTab)
        QObject::connect(tab, &QAbstractButton::toggled, tab,
                         [tab] { notifySelectionChanged(tab); });
    mark(tab, pageTab);
}

void QelAccessible::markSteppedSlider(QSlider* slider, double minimum, double maximum,
                                      int decimals) {
    slider->setProperty(kMinimum, minimum);
    slider->setProperty(kMaximum, maximum);
    slider->setProperty(kDecimals, decimals);
    // Connected on the first marking only; the handler reads the limits anew at each change, so
    // later ones are used too.
    if (slider->property(kKind).toInt() != steppedSlider)
        QObject::connect(slider, &QSlider::valueChanged, slider, [slider] {
            // Qt reports the step number; readers are told the number it stands for.
            QAccessibleValueChangeEvent event(slider, sliderValue(slider));
            QAccessible::updateAccessibility(&event);
        });
    mark(slider, steppedSlider);
}

double QelAccessible::sliderValue(const QSlider* slider) {
    const int steps = slider->maximum() - slider->minimum();
    // Guards the division below as well as sliders that were never marked.
    if (slider->property(kKind).toInt() != steppedSlider || steps <= 0)
        return slider->value();
    const double min = slider->property(kMinimum).toDouble();
    const double max = slider->property(kMaximum).toDouble();
    // Slider position 7 of 0 to 10, with values 0 to 2, gives 0 + 7 * 2 / 10 = 1.4.
    const double value = min + (slider->value() - slider->minimum()) * (max - min) / steps;
    // Rounds to the decimals shown, so the number and its text agree: 0.3333 with two decimals
    // becomes 33 / 100 = 0.33.
    const double scale = std::pow(10.0, slider->property(kDecimals).toInt());
    return double(std::llround(value * scale)) / scale;
}

void QelAccessible::notifySelectionChanged(QAbstractButton* tab) {
    QAccessible::State changed;
    // Names the flag that changed, not its new value, so it is set on deselection too; the current
    // value comes from the tab's state().
    changed.selected = true;
    QAccessibleStateChangeEvent event(tab, changed);
    QAccessible::updateAccessibility(&event);
}
