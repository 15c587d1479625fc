/*
 * Copies text to the clipboard and confirms it with a banner across the top of the window. Each
 * window gets one BannerHost child, created at the first request, which holds the visible banner
 * and a queue of waiting messages. A request either shows its message or queues it; removing the
 * current banner, by its close button or by a timer, brings up the next. The timers belong to
 * requests rather than to banners, so a timer takes away whichever banner is showing when it
 * fires.
 */
#include "qel_app_utils/ui/components/qel_os_utils.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QToolButton>

namespace {

// Read when a request starts its timer, so a new value leaves timers already running as they are.
int gBannerDelay = 1000;
const QString kHost = QStringLiteral("qelBannerHost");

// The banners of one window: the one shown and those waiting behind it.
class BannerHost : public QObject {
public:
    explicit BannerHost(QWidget* window) : QObject(window), _window(window) {
        setObjectName(kHost);
        window->installEventFilter(this);
    }

    // Finds the window's host by object name and then by type, or creates one. The window owns it
    // as a child, so host, queue and banners go away together with the window.
    static BannerHost* of(QWidget* window) {
        for (QObject* child : window->children()) {
            if (child->objectName() == kHost)
                if (auto* host = dynamic_cast<BannerHost*>(child))
                    return host;
        }
        return new BannerHost(window);
    }

    QWidget* current() const { return _current; }

    void request(const QString& message) {
        if (_current)
            _waiting.enqueue(message);
        else
            show(message);
    }

    void removeCurrent() {
        if (!_current)
            return;
        _current->hide();
        // Deletion is deferred because this can run inside the clicked signal of the banner's own
        // close button. _current is cleared at once, so the next message can be shown without
        // waiting for the old widget to go.
        _current->deleteLater();
        _current = nullptr;
        if (!_waiting.isEmpty())
            show(_waiting.dequeue());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The banner is in no layout of the window, so it has to be fitted again whenever the
        // window is resized.
        if (watched == _window && event->type() == QEvent::Resize && _current)
            place();
        return QObject::eventFilter(watched, event);
    }

private:
    void show(const QString& message) {
        const QelColorScheme& c = QelTheme::colors();
        auto* banner = new QWidget(_window);
        banner->setObjectName(QStringLiteral("qelBanner"));
        // A plain QWidget paints a style sheet background only with this attribute set.
        banner->setAttribute(Qt::WA_StyledBackground);
        banner->setStyleSheet(
            QStringLiteral("#qelBanner { background: %1; border-bottom: 1px solid %2; }")
                .arg(QelTheme::css(c.surfaceContainerLow), QelTheme::css(c.outlineVariant)));
        auto* layout = new QHBoxLayout(banner);
        layout->setContentsMargins(24, 4, 8, 4);
        layout->setSpacing(8);
        auto* label = new QLabel(message, banner);
        label->setObjectName(QStringLiteral("qelBannerMessage"));
        // Markup in a message is shown literally instead of being interpreted.
        label->setTextFormat(Qt::PlainText);
        label->setFont(QelTheme::font(QelTextStyle::bodyMedium));
        label->setWordWrap(true);
        layout->addWidget(label, 1);
        auto* close = QelTitleBar::iconButton(QStringLiteral("close"),
                                              qelTr(QStringLiteral("dismiss")), banner);
        close->setObjectName(QStringLiteral("qelBannerClose"));
        // Removes whatever banner is current when it is clicked.
        QObject::connect(close, &QToolButton::clicked, this, [this] { removeCurrent(); });
        layout->addWidget(close);
        _current = banner;
        place();
        banner->show();
        banner->raise();
    }

    // Spans the full window width at the top edge. The wrapped label makes the height depend on
    // that width; when heightForWidth gives no positive value, the size hint supplies the height.
    // Needs a current banner, which both callers make sure of.
    void place() {
        const int w = _window->width();
        _current->setGeometry(0, 0, w, _current->heightForWidth(w) > 0
                                           ? _current->heightForWidth(w)
                                           : _current->sizeHint().height());
    }

    QPointer<QWidget> _window;
    QPointer<QWidget> _current;
    QQueue<QString> _waiting;
};

} // namespace

QCoro::Task<> QelOsUtils::copyToClipboard(QWidget* screen, QString text, QString message) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // The clipboard accepted the text when it hands the same text back.
    if (clipboard->text(QClipboard::Clipboard) != text || !screen)
        co_return;
    BannerHost* host = BannerHost::of(screen->window());
    host->request(message);
    QPointer<BannerHost> guard(host);
    // With a delay of 1000, requests at 0 and 400 ms show the first banner until 1000 and the
    // second from 1000 to 1400. Having host as the context object drops the timer if the window is
    // destroyed first.
    QTimer::singleShot(gBannerDelay, host, [guard] {
        if (guard)
            guard->removeCurrent();
    });
    co_return;
}

void QelOsUtils::setBannerDelay(int ms) { gBannerDelay = ms; }

int QelOsUtils::bannerDelay() { return gBannerDelay; }

QWidget* QelOsUtils::currentBanner(QWidget* screen) {
    if (!screen)
        return nullptr;
    // Searches without BannerHost::of, so that merely asking does not create a host.
    for (QObject* child : screen->window()->children()) {
        if (child->objectName() == kHost)
            if (auto* host = dynamic_cast<BannerHost*>(child))
                return host->current();
    }
    return nullptr;
}
