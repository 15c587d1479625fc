/*
 * Builds paths by joining strings, without checking that they exist: asset() extends assetRoot(),
 * which extends dataDir() unless an override is set.
 */
#include "qel_app_utils/utils/qel_paths.h"

#include <QCoreApplication>

QString QelPaths::dataDir() {
    const QString env = qEnvironmentVariable("TARVO_DATA_DIR");
    // A variable set to an empty value counts as unset.
    if (!env.isEmpty())
        return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

namespace {

QString& assetRootOverride() {
    static QString path;
    return path;
}

} // namespace

QString QelPaths::assetRoot() {
    if (!assetRootOverride().isEmpty())
        return assetRootOverride();
    return dataDir() + QStringLiteral("/app_assets");
}

void QelPaths::setAssetRoot(const QString& path) { assetRootOverride() = path; }

QString QelPaths::asset(const QString& bundlePath) {
    return assetRoot() + QLatin1Char('/') + bundlePath;
}
