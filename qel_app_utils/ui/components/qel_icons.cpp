/*
 * Turns icon names into pixels by typing them in an icon font, and builds icons and tool buttons
 * from the result. Each button goes through icon() to pixmap(), which draws with the font that
 * family() has loaded. The loaded family and the drawn pixmaps are kept in function-level statics
 * without a lock, and pixmaps belong to the GUI thread, so call these methods there once the
 * application object exists.
 */
#include "qel_app_utils/ui/components/qel_icons.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QToolButton>
#include <QPainter>

QString QelIcons::family() {
    // The initialiser runs once per process. A failed load is remembered too: later calls return
    // the same empty name without another attempt or warning.
    static const QString loaded = [] {
        const QString path = QelPaths::dataDir() + QStringLiteral("/MaterialIcons-Regular.ttf");
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            qCWarning(lcDiag).noquote() << "QelIcons icon font not found:" << path;
            return QString();
        }
        return QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return loaded;
}

QFont QelIcons::font(int pixelSize) {
    QFont f(family());
    f.setPixelSize(pixelSize);
    // Without merging, Qt does not borrow glyphs from other fonts for characters this one lacks.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QPixmap QelIcons::pixmap(const QString& name, int size, const QColor& color, qreal dpr) {
    // Drawn once per look: long conversations show the same few icons thousands of times.
    static QHash<QString, QPixmap> cache;
    // Everything that changes the pixels must be in the key, or one look would be served for
    // another.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(name).arg(size).arg(color.rgba()).arg(dpr);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Size 24 at dpr 2 allocates 48×48 device pixels, while the drawing below still uses 24×24
    // logical coordinates.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color);
    p.setFont(font(size));
    // The font turns the name into its glyph through a ligature.
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name);
    // Ending the painter first lets the cache and the caller share the finished pixels.
    p.end();
    cache.insert(key, pm);
    return pm;
}

QIcon QelIcons::icon(const QString& name, int size, const QColor& color) {
    // Size 24 yields 24 and 48 pixel versions, so Qt can pick a sharp one on high-density screens.
    QIcon icon;
    icon.addPixmap(pixmap(name, size, color, 1.0));
    icon.addPixmap(pixmap(name, size, color, 2.0));
    return icon;
}

QToolButton* QelIcons::iconButton(const QString& icon, int size, const QColor& color, int side,
                                  const QString& name, const QString& hint, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAccessibleName(name);
    // "Send" with the hint "Ctrl+S" becomes "Send (Ctrl+S)".
    button->setToolTip(hint.isEmpty() ? name : name + QStringLiteral(" (") + hint + ')');
    button->setIcon(QelIcons::icon(icon, size, color));
    button->setIconSize(QSize(size, size));
    button->setFixedSize(side, side);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* QelIcons::roundButton(const QString& icon, int size, const QColor& color,
                                   const QString& name, const QString& hint) {
    // The side of 40 and the radius of 20px below belong together: half the side makes the circle.
    QToolButton* button = iconButton(icon, size, color, 40, name, hint);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; }"
                                         "QToolButton:hover, QToolButton:focus "
                                         "{ background: %1; }")
                              .arg(QelTheme::css(QelTheme::colors().focus)));
    return button;
}
