#include "qel_app_utils/ui/components/qel_image_data.h"

#include "qel_app_utils/ui/components/qel_image.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QCoro/QCoroTimer>
#include <QFile>

#include <chrono>

namespace {

// Reads the asset to test that it exists; any failure counts as not found.
bool loads(const QString& bundlePath) {
    QFile file(QelPaths::asset(bundlePath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.readAll();
    return file.error() == QFileDevice::NoError;
}

} // namespace

QCoro::Task<std::optional<AppImageData>> QelImageData::lookUpAsset(QWidget* screen) const {
    Q_UNUSED(screen); // one asset bundle serves every screen
    // Copies: the descriptor may be gone when the event loop comes back.
    const QString folder = _folder;
    const QString name = _name;
    // The asset store answers from the event loop, as it would for a real bundle.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    const QString base = folder + QLatin1Char('/') + name;
    if (loads(base + QStringLiteral(".svg")))
        co_return AppImageData{QelAppImageAssetType::svg, base + QStringLiteral(".svg")};
    if (loads(base + QStringLiteral(".png")))
        co_return AppImageData{QelAppImageAssetType::png, base + QStringLiteral(".png")};
    qCInfo(lcDiag).noquote() << QStringLiteral("QelImageData asset [%1] NOTHIGN FOUND").arg(base);
    co_return std::nullopt;
}

QelImage* QelImageData::toWidget(const QColor& color, int width, int height) const {
    return new QelImage(*this, color, width, height);
}
