#pragma once

#include <QCoro/QCoroTask>
#include <QColor>
#include <QString>

#include <optional>

class QWidget;
class QelImage;

// Image categories.
enum class AppImageType { app };

// Asset file types, in the order they are tried.
enum class QelAppImageAssetType { svg, png };

// Where an asset was found: its type and full bundle path ("assets/app/app_logo.svg").
struct AppImageData {
    QelAppImageAssetType type;
    QString path;
};

// An image asset stored as SVG or PNG, the format found at run time.
//
//   layout->addWidget(appLogo.toWidget(QelTheme::colors().onPrimary, 90, 90));
class QelImageData {
public:
    QelImageData(AppImageType type, QString name, QString folder)
        : _type(type), _name(std::move(name)), _folder(std::move(folder)) {}

    AppImageType type() const { return _type; }
    // Base file name, without folder and extension.
    const QString& name() const { return _name; }
    // Asset folder, without a trailing slash.
    const QString& folder() const { return _folder; }

    // Tries "<folder>/<name>.svg", then ".png" in the asset bundle; none (and a log line) when
    // neither loads. The bytes are read only to test that the asset exists.
    QCoro::Task<std::optional<AppImageData>> lookUpAsset(QWidget* screen) const;
    // A view of this image in a box of width × height; SVG painted in color.
    QelImage* toWidget(const QColor& color, int width, int height) const;

private:
    AppImageType _type;
    QString _name;
    QString _folder;
};

// The application's logo: "assets/app/app_logo" as SVG or PNG.
inline const QelImageData appLogo{AppImageType::app, QStringLiteral("app_logo"),
                                  QStringLiteral("assets/app")};
