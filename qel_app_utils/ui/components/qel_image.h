#pragma once

#include "qel_app_utils/ui/components/qel_image_data.h"
#include "qel_app_utils/utils/qel_latest_request.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

// A view of one QelImageData in a fixed box of width × height. Each build looks the asset up
// again; while the lookup runs the box is empty. Found as SVG: the picture fitted and centred,
// painted in color. As PNG: in its own colours (red crossed box when it cannot be decoded).
// Found as neither: a blue-grey crossed box. A failure while building: an error-outline icon.
// The child that is shown has the object name "qelImageEmptyBox", "qelImageSvg",
// "qelImagePng", "qelImageMissing", "qelImageError" or "qelImageBuildError".
class QelImage : public QWidget {
    Q_OBJECT
public:
    enum class Shown { pending, svg, png, missing, error, buildError };

    QelImage(QelImageData data, QColor color, int width, int height, QWidget* parent = nullptr);

    const QelImageData& data() const { return _data; }
    QColor color() const { return _color; }
    int boxWidth() const { return _width; }
    int boxHeight() const { return _height; }
    Shown shown() const { return _shown; }
    // The asset path that is shown (empty while pending or when nothing was found).
    QString shownPath() const { return _path; }

    // Starts the lookup anew and shows the empty box until it ends.
    void build();

    // The colour of the crossed box shown when nothing was found.
    static QColor missingColor() { return QColor::fromRgba(0xFF455A64); }

protected:
    // The lookup of one build (the descriptor's lookUpAsset); tests make it fail.
    virtual QCoro::Task<std::optional<AppImageData>> _lookUpAsset(QWidget* screen);

private:
    QCoro::Task<> _fromCompatibilityAsset(QWidget* screen);
    QWidget* _fromSvgAsset(const QString& path);
    QWidget* _fromPngAsset(const QString& path);
    QWidget* _onError();
    QWidget* _emptyBox();
    QWidget* _crossedBox(const QColor& color, const QString& objectName);
    QWidget* _errorIcon();
    void _show(QWidget* child, Shown shown, const QString& path = {});

    QelImageData _data;
    QColor _color;
    int _width;
    int _height;
    Shown _shown = Shown::pending;
    QString _path;
    QPointer<QWidget> _child;
    QelLatestRequest _lookups;
};
