/*
 * Builds modal dialogs as an overlay with a centred card and reports how they ended through an
 * awaitable task. simpleDialog() and widgetDialog() fill the card of a DialogOverlay, open it, and
 * return a task that waits on the overlay's pending result. That result is supplied by finish(),
 * reached from a click outside the card, from Enter, or from the static close functions, which
 * look the overlay up by its scrim name. The content must be in the card before open(), because
 * that is when the card is measured and the first focus is chosen.
 */
#include "qel_app_utils/ui/components/qel_launcher.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_window_overlay.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The dialog's body: as large as its content wants, scrolling once the window is smaller.
class FitScrollArea : public QScrollArea {
public:
    explicit FitScrollArea(QWidget* content) {
        setObjectName(QStringLiteral("qelDialogBody"));
        setFrameShape(QFrame::NoFrame);
        // Not a stop of its own for Tab: the controls inside are.
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                     "{ background: transparent; }"));
        setWidget(content);
    }

    QSize sizeHint() const override {
        const QSize hint = widget()->sizeHint();
        // Room for the scroll bar is added to the width, so that the bar does not squeeze content
        // that asked for its full width.
        return QSize(hint.width() + verticalScrollBar()->sizeHint().width(), hint.height());
    }
    // A zero minimum lets the card's layout make the body smaller than its content, which is what
    // brings up scrolling in a low window.
    QSize minimumSizeHint() const override { return QSize(0, 0); }
    bool hasHeightForWidth() const override { return true; }
    // Wrapped text gets taller as it gets narrower. Passing the content's own answer on lets
    // placeCard() find the right height for the width it chose; the plain size hint would not
    // follow that width.
    int heightForWidth(int width) const override {
        QWidget* content = widget();
        return content->hasHeightForWidth() ? content->heightForWidth(width)
                                            : content->sizeHint().height();
    }
};

// Given to the overlay when it is created and used again by close(), closeTopmost() and topmost()
// to find it, so all of them must share this one constant.
const QString kScrim = QStringLiteral("qelDialogScrim");

// The scrim with its card: the card stays centred and sized to its content within the window.
class DialogOverlay : public QelWindowOverlay {
public:
    DialogOverlay(QWidget* screen, int maxCardWidth)
        : QelWindowOverlay(screen, kScrim), _maxCardWidth(maxCardWidth) {
        setAccessibleName(qelTr(QStringLiteral("a11y.dialog")));
        setAccessibleDescription(qelTr(QStringLiteral("a11y.dialogDismiss")));
        _card = new QFrame(this);
        _card->setObjectName(QStringLiteral("qelDialogCard"));
        // Clicks that the card's content leaves unhandled stop at the card instead of reaching the
        // overlay's mouse handlers.
        _card->setAttribute(Qt::WA_NoMousePropagation);
        const QelColorScheme& c = QelTheme::colors();
        _card->setStyleSheet(
            QStringLiteral("#qelDialogCard { background: %1; border-radius: 28px; }")
                .arg(QelTheme::css(c.surfaceContainerHigh)));
        auto* shadow = new QGraphicsDropShadowEffect(_card);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 6);
        shadow->setColor(QColor(0, 0, 0, 70));
        _card->setGraphicsEffect(shadow);
        _layout = new QVBoxLayout(_card);
        _layout->setContentsMargins(24, 24, 24, 24);
        _layout->setSpacing(16);
        // Needed for eventFilter(), which watches the card for layout requests.
        _card->installEventFilter(this);
    }

    QFrame* card() const { return _card; }
    QVBoxLayout* cardLayout() const { return _layout; }

    void open() {
        // The card is in no layout of the overlay, so its geometry has to be set by hand before it
        // is shown.
        placeCard();
        // A field to fill takes the focus at once; otherwise the dialog itself holds it, so
        // Enter gives its default action and Tab reaches its controls.
        QWidget* target = nullptr;
        for (QWidget* w : _card->findChildren<QWidget*>()) {
            if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                 qobject_cast<QTextEdit*>(w)) &&
                w->isVisibleTo(_card) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                target = w;
                break;
            }
        }
        // A null target means that no field qualified.
        QelWindowOverlay::open(target);
    }

    // The control that Enter presses when the focus is on no button: a push button marked
    // as default (QPushButton::setDefault), the first one found.
    QPushButton* defaultButton() const {
        for (QPushButton* b : _card->findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisibleTo(_card))
                return b;
        return nullptr;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor scrim = QelTheme::colors().scrim;
        scrim.setAlphaF(0.32f);
        p.fillRect(rect(), scrim);
    }

    void resizeEvent(QResizeEvent*) override { placeCard(); }

    // Closing takes a press and a release that are both outside the card. Selecting text in the
    // card and letting go over the scrim, or pressing the scrim and releasing over the card,
    // leaves the dialog open.
    void mousePressEvent(QMouseEvent* e) override {
        _pressOutside = !_card->geometry().contains(e->position().toPoint());
        e->accept();
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (_pressOutside && !_card->geometry().contains(e->position().toPoint()))
            finish(std::nullopt);
        _pressOutside = false;
    }

    void keyPressEvent(QKeyEvent* e) override {
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        // Enter on the numeric keypad carries KeypadModifier, so that modifier is ignored.
        // Shift+Enter, Ctrl+Enter and other keys go to the base class.
        if (!enter || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            QelWindowOverlay::keyPressEvent(e);
            return;
        }
        e->accept();
        // Buttons outside a QDialog leave Enter unhandled: it presses the one in focus.
        auto* focused = qobject_cast<QAbstractButton*>(window()->focusWidget());
        if (focused && _card->isAncestorOf(focused)) {
            // A disabled button in focus still uses up the key, so Enter does not fall through to
            // the default button.
            if (focused->isEnabled())
                focused->click();
            return;
        }
        if (QPushButton* button = defaultButton()) {
            // Likewise, a disabled default button swallows Enter and the dialog stays open.
            if (button->isEnabled())
                button->click();
            return;
        }
        // A dialog that only tells something is acknowledged and closed.
        if (!hasControls())
            finish(std::nullopt);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Content that changes its size (data arriving) re-centres the card.
        if (watched == _card && event->type() == QEvent::LayoutRequest)
            placeCard();
        return QelWindowOverlay::eventFilter(watched, event);
    }

private:
    // Disabled controls count as well, since only visibility and focus policy are checked: a
    // dialog whose sole button is disabled is not closed by Enter. Scroll areas are left out
    // because they merely wrap content.
    bool hasControls() const {
        for (QWidget* w : _card->findChildren<QWidget*>())
            if (w->isVisibleTo(_card) && (w->focusPolicy() & Qt::TabFocus) &&
                !qobject_cast<QScrollArea*>(w))
                return true;
        return false;
    }

    // Centres the card, keeping at least 40 pixels free at each side and 24 above and below while
    // the window has that room. It runs on opening, on each resize and when the card's layout
    // changes.
    void placeCard() {
        const int maxW = qMax(0, qMin(_maxCardWidth, width() - 2 * 40));
        const int maxH = qMax(0, height() - 2 * 24);
        const QSize hint = _card->sizeHint();
        // In a window 800 wide with a limit of 560, maxW is 560 and a hint of 200 is raised to
        // 280. In one 300 wide, maxW is 220; the inner qMin lowers the minimum to 220 as well,
        // because qBound needs its lower bound not to exceed the upper.
        const int w = qBound(qMin(280, maxW), hint.width(), maxW);
        // The height is computed from the final width, so it must come after w. The cap then
        // leaves the scrolling body to absorb what does not fit.
        int h = _layout->hasHeightForWidth() ? _layout->totalHeightForWidth(w) : hint.height();
        h = qMin(h, maxH);
        _card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }

    QFrame* _card;
    QVBoxLayout* _layout;
    int _maxCardWidth;
    bool _pressOutside = false;
};

// Only the waiting is a coroutine; the functions that build the dialogs are ordinary ones that
// have finished their work when they return. The parameter is taken by value so that it lives in
// the coroutine frame for as long as the wait lasts.
QCoro::Task<QelLauncher::Result> awaitResult(QelPendingResult result) {
    co_return co_await result;
}

} // namespace

QCoro::Task<QelLauncher::Result> QelLauncher::simpleDialog(QWidget* screen,
                                                           QList<QWidget*> actions,
                                                           QString text) {
    auto* overlay = new DialogOverlay(screen, 560);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("qelDialogText"));
    // The text may carry an error's description: never read it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    label->setStyleSheet(QStringLiteral("color: %1;")
                             .arg(QelTheme::css(QelTheme::colors().onSurfaceVariant)));
    // The stretch of 1 gives spare height to the body, while the action row keeps its own.
    overlay->cardLayout()->addWidget(new FitScrollArea(label), 1);

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("qelDialogActions"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 8, 0, 0);
    rowLayout->setSpacing(8);
    rowLayout->addStretch(1);
    // Enter presses the last action unless the caller marked another as default.
    QPushButton* fallback = nullptr;
    bool marked = false;
    for (QWidget* action : actions) {
        rowLayout->addWidget(action);
        if (auto* button = qobject_cast<QPushButton*>(action)) {
            // Overwritten on each pass, so the last push button wins: for {cancel, out} it is out.
            // Actions of other types are added to the row but cannot become the default.
            fallback = button;
            marked = marked || button->isDefault();
        }
    }
    if (fallback && !marked)
        fallback->setDefault(true);
    overlay->cardLayout()->addWidget(row);
    overlay->open();
    return awaitResult(overlay->result());
}

QCoro::Task<QelLauncher::Result> QelLauncher::widgetDialog(QWidget* screen, QWidget* content,
                                                           QWidget* title) {
    // With this limit only the window's margins restrict the width, so the content decides how
    // wide the card gets.
    auto* overlay = new DialogOverlay(screen, QWIDGETSIZE_MAX);
    if (title) {
        title->setObjectName(title->objectName().isEmpty() ? QStringLiteral("qelDialogTitle")
                                                           : title->objectName());
        // A title that came with a font of its own keeps it; the same goes for object names set by
        // the caller.
        if (!title->testAttribute(Qt::WA_SetFont))
            title->setFont(QelTheme::font(QelTextStyle::headlineSmall));
        overlay->cardLayout()->addWidget(title);
    }
    if (content) {
        if (content->objectName().isEmpty())
            content->setObjectName(QStringLiteral("qelDialogContent"));
        overlay->cardLayout()->addWidget(new FitScrollArea(content), 1);
    }
    overlay->open();
    return awaitResult(overlay->result());
}

// False means that no enclosing dialog was found or that finish() itself returned false.
bool QelLauncher::close(QWidget* insideDialog, Result value) {
    auto* overlay = QelWindowOverlay::holding(insideDialog, kScrim);
    return overlay && overlay->finish(std::move(value));
}

bool QelLauncher::closeTopmost(QWidget* screen, Result value) {
    auto* overlay = QelWindowOverlay::topmost(screen, kScrim);
    return overlay && overlay->finish(std::move(value));
}

QWidget* QelLauncher::topmost(QWidget* screen) {
    auto* overlay = QelWindowOverlay::topmost(screen, kScrim);
    // The search stops at direct children, so a widget of the same name deeper in the dialog's
    // content is not mistaken for the card.
    return overlay ? overlay->findChild<QWidget*>(QStringLiteral("qelDialogCard"),
                                                  Qt::FindDirectChildrenOnly)
                   : nullptr;
}
