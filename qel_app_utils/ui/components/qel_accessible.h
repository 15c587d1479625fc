#pragma once

#include <QString>

#include <functional>

class QAbstractButton;
class QAccessibleEvent;
class QSlider;
class QWidget;

// What screen readers are told about controls whose Qt default says the wrong thing.
//
//   QelAccessible::markPageTabList(bar);       // "page tab list"
//   QelAccessible::markPageTab(tabButton);     // "page tab", selected while checked
//   QelAccessible::markSteppedSlider(slider, 0.0, 2.0, 1); // reports 1.4, not step 7
//
// Each call may come at any time after the widget is built; an interface a reader already
// holds for it is replaced.
class QelAccessible {
public:
    // Readers find only what is shown: a widget's hidden children are left out of the tree
    // (Qt lists them, marked invisible). Once, before the first window is shown.
    static void install();
    // Whether an event sent now would reach anyone: a reader, or a watcher.
    static bool isListening();
    // Sends the event to readers, and to the watcher if one is set.
    static void notify(QAccessibleEvent* event);
    // Sees every event sent through notify, readers or not (tests: offscreen, Qt has none).
    using Watcher = std::function<void(QAccessibleEvent*)>;
    static void setWatcher(Watcher watcher);
    // A container of page tabs.
    static void markPageTabList(QWidget* list);
    // A button that selects a page: role page tab, selected while the button is checked.
    static void markPageTab(QAbstractButton* tab);
    // A slider whose steps stand for evenly spaced values from minimum to maximum: its value
    // is reported as that number, written with the given decimals.
    static void markSteppedSlider(QSlider* slider, double minimum, double maximum, int decimals);
    // The number a stepped slider reports now (its plain value for any other slider).
    static double sliderValue(const QSlider* slider);
    // Tells readers that a page tab's selection changed.
    static void notifySelectionChanged(QAbstractButton* tab);
};
