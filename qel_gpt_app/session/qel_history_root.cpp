/*
 * Builds the path without creating the folder: an empty variable counts as unset, a relative one
 * becomes absolute.
 */
#include "qel_gpt_app/session/qel_history_root.h"

#include <QDir>
#include <QStandardPaths>

QString QelHistoryRoot::path() {
    const QString overridden = qEnvironmentVariable("TARVO_HISTORY_DIR");
    if (!overridden.isEmpty())
        return QDir(overridden).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/history");
}
