/*
 * Derives test output locations from environment variables and saves widget pictures as PNG files.
 */
#include "tests/support/qel_test_support.h"

#include <QDir>
#include <QFileInfo>

QString QelTestSupport::saveScreenshot(QWidget* widget, const QString& name) {
    QString dir = qEnvironmentVariable("TARVO_SCREENSHOTS");
    if (dir.isEmpty())
        dir = QDir::temp().filePath(QStringLiteral("tarvo-screenshots"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

QString QelTestSupport::buildDir() {
    // absolutePath() drops the last path component: "/work/build/data" gives "/work/build".
    return QFileInfo(qEnvironmentVariable("TARVO_DATA_DIR")).absolutePath();
}
