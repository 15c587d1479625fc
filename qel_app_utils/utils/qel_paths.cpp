#include "qel_app_utils/utils/qel_paths.h"

#include <QCoreApplication>

QString QelPaths::dataDir() {
    const QString env = qEnvironmentVariable("TARVO_DATA_DIR");
    if (!env.isEmpty())
        return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

QString QelPaths::assetRoot() { return dataDir() + QStringLiteral("/app_assets"); }

QString QelPaths::asset(const QString& bundlePath) {
    return assetRoot() + QLatin1Char('/') + bundlePath;
}
