#pragma once

#include <QString>

// Where the installation's files lie: the "data" folder beside the program.
class QelPaths {
public:
    // TARVO_DATA_DIR when set (tests), else <program folder>/data.
    static QString dataDir();
    // The module's asset root: <data>/app_assets (holds assets/translations, assets/app),
    // unless a test has pointed it elsewhere.
    static QString assetRoot();
    // Points the asset root at another folder (tests); an empty path restores the default.
    static void setAssetRoot(const QString& path);
    // An asset by its bundle path such as "assets/app/app_logo.svg".
    static QString asset(const QString& bundlePath);
};
