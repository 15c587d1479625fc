#pragma once

#include <QString>

class QAbstractButton;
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
