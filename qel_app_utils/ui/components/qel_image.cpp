/*
 * Shows an image asset whose format is known only after an asynchronous lookup. build() starts a
 * coroutine that puts up an empty box, awaits the lookup, then swaps in a view for the outcome
 * through _show(), which also records the state and path that callers can query. Each run holds a
 * ticket from _lookups, and a run whose ticket is no longer current stops without touching the
 * widget. The small painter classes at the top do the drawing for SVG, PNG and the placeholders.
 */
#include "qel_app_utils/ui/components/qel_image.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <memory>

namespace {

// A rectangle with both diagonals: the image placeholders.
class CrossedBox : public QWidget {
public:
    CrossedBox(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) {
        // The class is local to this file, so the property is how code elsewhere can read the
        // colour.
        setProperty("lineColor", color);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(_color, 2);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        // The pen is 2 wide and centred on the line, so an inset of 1 keeps the whole stroke
        // inside the widget.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRect(r);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }

private:
    QColor _color;
};

// An SVG fitted into the box, centred, every painted part in one colour (source-in).
class TintedSvg : public QWidget {
public:
    TintedSvg(std::unique_ptr<QSvgRenderer> renderer, const QColor& color, QWidget* parent)
        : QWidget(parent), _renderer(std::move(renderer)), _color(color) {
        // Having both a parent and a unique_ptr does not delete the renderer twice: members are
        // destroyed before the QWidget base deletes its children, and a destroyed QObject removes
        // itself from its parent.
        _renderer->setParent(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QSizeF picture = _renderer->defaultSize();
        if (picture.isEmpty())
            picture = _renderer->viewBoxF().size();
        // A 200×100 picture in a 90×90 box becomes 90×45 and starts at y = 22.5.
        const QSizeF fitted = picture.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2,
                                    (height() - fitted.height()) / 2),
                            fitted);
        const qreal dpr = devicePixelRatioF();
        // The tint needs a transparent layer of its own. Source-in keeps colour only where the
        // destination already has alpha, so painting straight onto the widget would also tint the
        // background behind the picture.
        QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            _renderer->render(&lp, target);
            lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            lp.fillRect(rect(), _color);
        }
        QPainter(this).drawImage(0, 0, layer);
    }

private:
    std::unique_ptr<QSvgRenderer> _renderer;
    QColor _color;
};

// A PNG in its own colours, scaled down (never up) to fit, centred.
class PlainImage : public QWidget {
public:
    PlainImage(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QSizeF natural = QSizeF(_image.size()) / _image.devicePixelRatio();
        // A 200×100 image in a 90×90 box shrinks to 90×45, while a 40×20 one keeps its size and is
        // drawn at (25, 35).
        if (natural.width() > width() || natural.height() > height())
            natural = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - natural.width()) / 2,
                                    (height() - natural.height()) / 2),
                            natural);
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, _image);
    }

private:
    QImage _image;
};

} // namespace

QelImage::QelImage(QelImageData data, QColor color, int width, int height, QWidget* parent)
    : QWidget(parent), _data(std::move(data)), _color(color), _width(qMax(0, width)),
      _height(qMax(0, height)) {
    setObjectName(QStringLiteral("qelImage"));
    setFixedSize(_width, _height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must come last: the coroutine runs at once up to its first suspension and already needs the
    // layout and the box size. Called from here, _lookUpAsset resolves to this class's version, so
    // an override takes effect only in a later build().
    build();
}

void QelImage::build() {
    // Nobody awaits the task, so it must not end in an exception: it handles its own.
    _fromCompatibilityAsset(this);
}

QCoro::Task<std::optional<AppImageData>> QelImage::_lookUpAsset(QWidget* screen) {
    return _data.lookUpAsset(screen);
}

QCoro::Task<> QelImage::_fromCompatibilityAsset(QWidget* screen) {
    // The ticket lives in the coroutine frame, not in the widget, so it can still be asked after
    // the widget is destroyed. No member may be used after the co_await until it has been.
    const QelLatestRequest::Ticket ticket = _lookups.start();
    QString failure;
    try {
        _show(_emptyBox(), Shown::pending);
        const std::optional<AppImageData> found = co_await _lookUpAsset(screen);
        // A newer build, or the view is gone: this lookup's answer is not wanted.
        if (!ticket.isCurrent())
            co_return;
        if (!found)
            _show(_crossedBox(missingColor(), QStringLiteral("qelImageMissing")), Shown::missing);
        else if (found->type == QelAppImageAssetType::svg)
            _show(_fromSvgAsset(found->path), Shown::svg, found->path);
        else {
            QWidget* view = _fromPngAsset(found->path);
            // _fromPngAsset reports a decoding failure by returning the red box rather than
            // throwing, so the object name tells the two apart. The path is recorded in both
            // cases.
            const bool decoded = view->objectName() == QStringLiteral("qelImagePng");
            _show(view, decoded ? Shown::png : Shown::error, found->path);
        }
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The lookup itself may have thrown after the view went away, so the ticket is checked here
    // too before the log line and _show().
    if (!ticket.isCurrent())
        co_return;
    qCWarning(lcDiag).noquote() << "QelImage build failed:" << failure;
    _show(_errorIcon(), Shown::buildError);
}

// Unlike the PNG path, failures here are thrown, and _fromCompatibilityAsset turns them into the
// error icon.
QWidget* QelImage::_fromSvgAsset(const QString& path) {
    QFile file(QelPaths::asset(path));
    if (!file.open(QIODevice::ReadOnly))
        throw QelFormatError(QStringLiteral("SVG asset %1 cannot be read").arg(path));
    auto renderer = std::make_unique<QSvgRenderer>(file.readAll());
    if (!renderer->isValid())
        throw QelFormatError(QStringLiteral("SVG asset %1 cannot be drawn").arg(path));
    auto* view = new TintedSvg(std::move(renderer), _color, this);
    view->setObjectName(QStringLiteral("qelImageSvg"));
    return view;
}

QWidget* QelImage::_fromPngAsset(const QString& path) {
    QImage image;
    if (!image.load(QelPaths::asset(path), "PNG") || image.isNull())
        return _onError();
    auto* view = new PlainImage(std::move(image), this);
    view->setObjectName(QStringLiteral("qelImagePng"));
    return view;
}

QWidget* QelImage::_onError() {
    return _crossedBox(QColor(Qt::red), QStringLiteral("qelImageError"));
}

QWidget* QelImage::_emptyBox() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("qelImageEmptyBox"));
    box->setFixedSize(_width, _height);
    return box;
}

QWidget* QelImage::_crossedBox(const QColor& color, const QString& objectName) {
    auto* box = new CrossedBox(color, this);
    box->setObjectName(objectName);
    return box;
}

QWidget* QelImage::_errorIcon() {
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("qelImageBuildError"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QelIcons::pixmap(QStringLiteral("error_outline"), _width, _color,
                                     devicePixelRatioF()));
    return icon;
}

// Replaces the current child; the new one must already have this widget as its parent. The old
// child is deleted from the event loop, not on the spot. The explicit show() is needed because a
// child added to a parent that is already visible stays hidden otherwise.
void QelImage::_show(QWidget* child, Shown shown, const QString& path) {
    if (_child)
        _child->deleteLater();
    _child = child;
    _shown = shown;
    _path = shown == Shown::pending || shown == Shown::missing ? QString() : path;
    layout()->addWidget(child);
    child->show();
}
