#pragma once

#include <QString>

// Where the installation's files lie: the "data" folder beside the program.
class QelPaths {
public:
    // TARVO_DATA_DIR when set (tests), else <program folder>/data.
    static QString dataDir();
    // The module's asset root: <data>/app_assets (holds assets/translations, assets/app).
    static QString assetRoot();
    // An asset by its bundle path such as "assets/app/app_logo.svg".
    static QString asset(const QString& bundlePath);
};
