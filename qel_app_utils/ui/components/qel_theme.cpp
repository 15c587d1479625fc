/*
 * Supplies the colours, fonts and style sheet the widgets share. One constant colour scheme feeds
 * the palette, the application style sheet and the style sheets that widgets build for themselves
 * through css. apply installs all of it on the running application, so the QApplication must exist
 * by then. font starts from the application font, which means that fonts requested before apply
 * lack the families set there.
 */
#include "qel_app_utils/ui/components/qel_theme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

const QelColorScheme& QelTheme::colors() {
    // Built at the first call and kept for the rest of the program, so callers may hold on to the
    // reference.
    static const QelColorScheme scheme;
    return scheme;
}

QFont QelTheme::font(QelTextStyle style) {
    struct Scale {
        int px;
        int weight;
        double tracking;
    };
    // Indexed by the enum value, so the rows must keep the order of QelTextStyle. bodyMedium has
    // the value 10 and gets {14, 400, 0.25}: 14 pixels, normal weight, a quarter pixel of letter
    // spacing.
    static const Scale scale[] = {
        {57, 400, -0.25}, {45, 400, 0},    {36, 400, 0},   // display
        {32, 400, 0},     {28, 400, 0},    {24, 400, 0},   // headline
        {22, 400, 0},     {16, 500, 0.15}, {14, 500, 0.1}, // title
        {16, 400, 0.5},   {14, 400, 0.25}, {12, 400, 0.4}, // body
        {14, 500, 0.1},   {12, 500, 0.5},  {11, 500, 0.5}, // label
    };
    const Scale& s = scale[int(style)];
    QFont f = QApplication::font();
    f.setPixelSize(s.px);
    f.setWeight(QFont::Weight(s.weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, s.tracking);
    return f;
}

// The hex form carries no alpha, so translucent colours are written as rgba with alpha from 0 to
// 255. The focus colour 0x1F000000 becomes "rgba(0,0,0,31)".
QString QelTheme::css(const QColor& c) {
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

QString QelTheme::styleSheet() {
    const QelColorScheme& c = colors();
    // The first arg call fills %1 to %9; the second fills the lowest markers left, so its six
    // values become %10 to %15 in order, and %12 is c.focus. A new colour needs the next number
    // and a place at the end of the second call. Among rules of equal weight the later one wins,
    // which is why :focus follows :hover. Selectors on properties such as qelFilled or inContext
    // are evaluated when a widget is polished, so changing the property afterwards requires
    // polishing it again.
    return QStringLiteral(R"(
QWidget { color: %1; }
QToolTip { color: %2; background: %3; border: none; padding: 4px 8px; border-radius: 4px; }
QPushButton { border: none; border-radius: 20px; padding: 10px 24px; min-height: 20px;
              color: %4; background: transparent; font-weight: 500; }
QPushButton:hover { background: %5; }
QPushButton:disabled { color: %6; }
QPushButton[qelFilled="true"] { background: %4; color: %7; }
QPushButton[qelFilled="true"]:hover { background: %8; }
QPushButton[qelFilled="true"]:disabled { background: %9; color: %6; }
QPushButton:focus { background: %14; }
QPushButton[qelFilled="true"]:focus { background: %15; }
QLineEdit, QTextEdit, QPlainTextEdit { background: transparent; border: 1px solid %10;
              border-radius: 4px; padding: 8px 12px; selection-background-color: %11; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %4; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %10; border-radius: 4px; min-height: 30px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QLabel#qelChatMessageAuthor[bot="true"] { color: %4; }
QLabel#qelChatMessageAuthor[bot="false"] { color: %1; }
QToolButton#qelCopyMessage, QToolButton#qelDeleteMessage { border: none; border-radius: 18px; }
QToolButton#qelCopyMessage:hover, QToolButton#qelDeleteMessage:hover { background: %12; }
QToolButton#qelCopyMessage:focus, QToolButton#qelDeleteMessage:focus { background: %14; }
QPushButton#qelToggleContext { padding: 6px 12px; border-radius: 16px; min-height: 0; }
QPushButton#qelToggleContext[inContext="true"] { color: %4; }
QPushButton#qelToggleContext[inContext="false"] { color: %13; }
)")
        .arg(css(c.onSurface), css(c.inverseOnSurface), css(c.inverseSurface), css(c.primary),
             css(QColor(c.primary.red(), c.primary.green(), c.primary.blue(), 20)),
             css(QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 97)),
             css(c.onPrimary), css(c.primary.lighter(115)),
             css(QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 31)))
        .arg(css(c.outline), css(c.primaryContainer), css(c.focus), css(c.error),
             // The keyboard focus: a 12 % primary layer, a darker fill on filled buttons.
             css(QColor(c.primary.red(), c.primary.green(), c.primary.blue(), 31)),
             css(c.primary.darker(135)));
}

void QelTheme::apply() {
    const QelColorScheme& c = colors();
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.onBackground);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Button, c.surfaceContainerLow);
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::Highlight, c.primaryContainer);
    p.setColor(QPalette::HighlightedText, c.onPrimaryContainer);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.inverseOnSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Link, c.primary);
    QApplication::setPalette(p);

    QFont base = QApplication::font();
    // Families are tried in this order, so a system without the first falls through to the next.
    base.setFamilies({QStringLiteral("Roboto"), QStringLiteral("Noto Sans"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    // Matches the 14 pixels of bodyMedium, giving widgets without a font of their own the body
    // text size.
    base.setPixelSize(14);
    QApplication::setFont(base);
    // The style sheet is applied to every widget of the application, including those that already
    // exist.
    qApp->setStyleSheet(styleSheet());
}

void QelTheme::fillBackground(QWidget* page) {
    // A child widget normally leaves its background to the parent; with auto-fill it paints its
    // own from the palette. The palette is copied and one role changed, so its other colours stay
    // as they were.
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, colors().background);
    page->setPalette(pal);
}
