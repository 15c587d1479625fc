#pragma once

#include <QString>
#include <QWidget>

// Helpers shared by the tests.
class QelTestSupport {
public:
    // Saves widget->grab() as <TARVO_SCREENSHOTS>/<name>.png for people to look at.
    static QString saveScreenshot(QWidget* widget, const QString& name);
    // The build tree's root (parent of data/).
    static QString buildDir();
};
