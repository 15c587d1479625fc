#pragma once

class QToolButton;
class QWidget;

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Material Icons by their ligature names ("home", "content_copy", "send", ...), drawn from the
// icon font shipped in data/.
class QelIcons {
public:
    // The icon font family; loads the font on first use. Empty when the font is missing.
    static QString family();
    static QFont font(int pixelSize);
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr = 1.0);
    static QIcon icon(const QString& name, int size, const QColor& color);
    // An icon-only button, `side` pixels square, with the icon `size` pixels large and the
    // pointing hand; the name is its accessible name and tooltip (plus the hint, e.g. a
    // shortcut, in the tooltip).
    static QToolButton* iconButton(const QString& icon, int size, const QColor& color, int side,
                                   const QString& name, const QString& hint = {},
                                   QWidget* parent = nullptr);
    // The same, round, 40 px, with the theme's hover and focus tint.
    static QToolButton* roundButton(const QString& icon, int size, const QColor& color,
                                    const QString& name, const QString& hint = {});
};
