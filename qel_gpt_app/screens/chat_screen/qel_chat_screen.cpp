#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"

#include "qel_app_utils/ui/components/qel_focus_order.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_chat_welcome_message.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_progress_indicator.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_service_data.h"

#include <QApplication>
#include <QCoroTimer>
#include <QEasingCurve>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

QString diagLine(const QString& text) {
    return QStringLiteral("QelChatScreen ") + text;
}

void styleToggle(QPushButton* toggle, bool inContext) {
    toggle->setText(
        qelTr(inContext ? QStringLiteral("msg.inContext") : QStringLiteral("msg.notInContext")));
    toggle->setAccessibleName(toggle->text());
    toggle->setProperty("inContext", inContext);
    // Coloured by the theme's style sheet; a changed property needs a re-polish.
    toggle->style()->unpolish(toggle);
    toggle->style()->polish(toggle);
}

} // namespace

QelChatScreen::QelChatScreen(QelGptHttpTimeouts clientTimeouts, QWidget* parent)
    : QWidget(parent), _clientTimeouts(clientTimeouts) {
    setObjectName(QStringLiteral("qelChatScreen"));
    _controller = new QTextDocument(this);
    // Laid-out messages of this conversation: gone with the screen.
    _layouts = new QelLayoutCache(QelLayoutCache::defaultBytes, this);
    _controller->setDocumentLayout(new QPlainTextDocumentLayout(_controller));
    _scrollDelay = new QTimer(this);
    // Scrolling waits a moment: the pieces of an answer come in bursts, and one scroll after
    // the burst (to the end the list then has) is smooth where one per piece would stutter.
    _scrollDelay->setSingleShot(true);
    _scrollDelay->setInterval(100);
    connect(_scrollDelay, &QTimer::timeout, this, [this] {
        QScrollBar* bar = _scroll->verticalScrollBar();
        _scrollAnimation->stop();
        _scrollAnimation->setStartValue(bar->value());
        _scrollAnimation->setEndValue(bar->maximum());
        _scrollAnimation->setDuration(_scrollDuration);
        _scrollAnimation->start();
    });
    build();
}

QelChatScreen::~QelChatScreen() {
    // Leaving the page ends the answer that is still coming in.
    _disposing = true;
    qApp->removeEventFilter(this);
    _cancelSubscription();
    delete _chatClient;
    _chatClient = nullptr;
}

void QelChatScreen::build() {
    QelTheme::fillBackground(this);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    _bar = new QelTitleBar(qelTr(QStringLiteral("chatScreenTitle")));
    _bar->setBackVisible(false);
    QToolButton* settings = QelTitleBar::iconButton(
        QStringLiteral("settings"), qelTr(QStringLiteral("chatSettingsScreenTitle")));
    settings->setObjectName(QStringLiteral("qelChatSettingsButton"));
    connect(settings, &QToolButton::clicked, this, [this] { _openChatOptions(); });
    _bar->addAction(settings);
    auto* gap = new QWidget;
    gap->setFixedWidth(10);
    _bar->addAction(gap);
    page->addWidget(_bar);

    _body = new QWidget;
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    _loadingView = _loading();
    body->addWidget(_loadingView);
    page->addWidget(_body, 1);
}

QWidget* QelChatScreen::_loading() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QelProgressIndicator(36), 0, Qt::AlignCenter);
    return box;
}

void QelChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_loadScheduled)
        return;
    _loadScheduled = true;
    // The conversation is set up on the first frame, under the holder that places the screen.
    QTimer::singleShot(0, this, [this] {
        if (_loaded)
            return;
        try {
            _loadChatData();
        } catch (const QelError& e) {
            qCWarning(lcDiag).noquote() << diagLine(e.description());
            auto* error = new QLabel(e.description());
            error->setTextFormat(Qt::PlainText);
            error->setAlignment(Qt::AlignCenter);
            delete _body->layout()->replaceWidget(_loadingView, error);
            delete _loadingView;
            _loadingView = error;
            return;
        }
        QWidget* content = _content();
        delete _body->layout()->replaceWidget(_loadingView, content); // the old item is ours
        delete _loadingView;
        _loadingView = nullptr;
        content->show();
    });
}

void QelChatScreen::_loadChatData() {
    qCInfo(lcDiag).noquote() << diagLine(QStringLiteral("_loadChatData"));
    _chat = QelChat(QelOpenAiChatOptions());
    const QelService& service = QelServiceData::of(this).service();
    _chatClient = new QelGptApi(service.apiKey().value_or(QString()), service.host(),
                                _chat.options(), _clientTimeouts, this);
    _loaded = true;
}

QWidget* QelChatScreen::_content() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("qelChatContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(0);
    _welcome = new QelChatWelcomeMessage(qelTr(QStringLiteral("chatWelcome")));
    column->addWidget(_welcome, 1, Qt::AlignVCenter);
    column->addWidget(_messagesList(), 1);
    column->addWidget(_promptField());
    _showListOrWelcome();
    return content;
}

QWidget* QelChatScreen::_promptField() {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QWidget;
    stack->setMaximumWidth(maxContentWidth);
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);

    _field = new QelPromtField(_controller, [this] { _applySendMessage(); });
    stackLayout->addWidget(_field);

    // While a request runs: a framed progress box in place of the field.
    const QelColorScheme& c = QelTheme::colors();
    _progressBox = new QWidget;
    _progressBox->setObjectName(QStringLiteral("qelChatProgressBox"));
    auto* margins = new QVBoxLayout(_progressBox);
    margins->setContentsMargins(5, 10, 5, 10);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("qelChatProgressFrame"));
    frame->setFixedHeight(55);
    frame->setStyleSheet(QStringLiteral("#qelChatProgressFrame { border: 1px solid %1; "
                                        "border-radius: 16px; }")
                             .arg(QelTheme::css(c.inversePrimary)));
    auto* inner = new QGridLayout(frame);
    inner->setContentsMargins(0, 0, 8, 0);
    inner->addWidget(new QelProgressIndicator(28), 0, 0, Qt::AlignCenter);
    QToolButton* stop =
        QelIcons::roundButton(QStringLiteral("stop_circle"), 28, c.primary,
                              qelTr(QStringLiteral("msg.stop")), QStringLiteral("Esc"));
    stop->setObjectName(QStringLiteral("qelChatStop"));
    connect(stop, &QToolButton::clicked, this, &QelChatScreen::stop);
    // The same cell as the indicator, which stays centred in the frame.
    inner->addWidget(stop, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    margins->addWidget(frame);
    _progressBox->hide();
    stackLayout->addWidget(_progressBox);

    row->addWidget(stack, 1);
    return holder;
}

QWidget* QelChatScreen::_messagesList() {
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("qelChatMessages"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _column = new QelMessageColumn;
    _column->setObjectName(QStringLiteral("qelChatMessageColumn"));
    _column->setMaxItemWidth(maxContentWidth);
    _scroll->setWidget(_column);
    _scroll->viewport()->setAutoFillBackground(false);
    // Only the messages in view have widgets; the others are measured from their text.
    _column->setDelegate(
        [this](int index, QWidget* reuse) -> QWidget* {
            const QelChatMessage& message = _chat.messages()[index];
            if (auto* view = qobject_cast<QelChatMessageWidget*>(reuse)) {
                view->setMessage(message);
                if (auto* toggle = view->findChild<QPushButton*>("qelToggleContext"))
                    styleToggle(toggle, message.inContext());
                return view;
            }
            return _buildMessage(index, message);
        },
        [this](int index, int width) {
            if (!_measuringView)
                _measuringView.reset(static_cast<QelChatMessageWidget*>(
                    _buildMessage(0, QelChatMessage(QelChatRole::bot, QString(), true))));
            return _measuringView->heightFor(_chat.messages()[index], width);
        });
    // The messages not near the view are not laid out at all until they come near it.
    _column->setEstimator([this](int index, int width) {
        if (!_measuringView)
            _measuringView.reset(static_cast<QelChatMessageWidget*>(
                _buildMessage(0, QelChatMessage(QelChatRole::bot, QString(), true))));
        return _measuringView->estimatedHeightFor(_chat.messages()[index], width);
    });
    _column->insertItems(0, int(_chat.messages().size()));

    _scrollAnimation = new QPropertyAnimation(_scroll->verticalScrollBar(), "value", this);
    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    _scrollAnimation->setEasingCurve(ease);
    // Messages measured on the way may have moved the end: the view goes on to the end now.
    connect(_scrollAnimation, &QAbstractAnimation::finished, this, [this] {
        QScrollBar* bar = _scroll->verticalScrollBar();
        for (int step = 0; step < 8 && _following && bar->value() < bar->maximum(); ++step)
            bar->setValue(bar->maximum());
    });
    // Wheel, drag, keys and page clicks all come as slider actions; our own scrolling does not.
    connect(_scroll->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { QTimer::singleShot(0, this, &QelChatScreen::_userScrolled); });
    const QelColorScheme& c = QelTheme::colors();
    _toEnd = new QToolButton(_scroll);
    _toEnd->setObjectName(QStringLiteral("qelChatToEnd"));
    _toEnd->setAccessibleName(qelTr(QStringLiteral("msg.toEnd")));
    _toEnd->setToolTip(_toEnd->accessibleName());
    _toEnd->setIcon(QelIcons::icon(QStringLiteral("arrow_downward"), 24, c.onPrimaryContainer));
    _toEnd->setIconSize(QSize(24, 24));
    _toEnd->setFixedSize(44, 44);
    _toEnd->setCursor(Qt::PointingHandCursor);
    _toEnd->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 22px; "
                       "background: %1; }"
                       "QToolButton:hover { background: %2; }")
            .arg(QelTheme::css(c.primaryContainer), QelTheme::css(c.inversePrimary)));
    _toEnd->hide();
    connect(_toEnd, &QToolButton::clicked, this, &QelChatScreen::_followTheEnd);
    _scroll->installEventFilter(this);
    // A tap on the list takes the focus away from the prompt field.
    qApp->installEventFilter(this);
    return _scroll;
}

bool QelChatScreen::focusNextPrevChild(bool next) {
    // Messages added later still come before the prompt field for Tab.
    return QelFocusOrder::move(this, next);
}

void QelChatScreen::_userScrolled() {
    if (!_scroll)
        return;
    _scrollDelay->stop();
    _scrollAnimation->stop();
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Back at the end follows again; anywhere above it, the view stays where the user put it.
    _following = bar->value() >= bar->maximum() - 2;
    _toEnd->setVisible(!_following);
    if (!_following)
        _placeToEndButton();
}

void QelChatScreen::_followTheEnd() {
    _following = true;
    _toEnd->hide();
    _scrollChat(300);
}

void QelChatScreen::_placeToEndButton() {
    const int margin = 16;
    const QRect area = _scroll->viewport()->geometry();
    _toEnd->move(area.right() - _toEnd->width() - margin + 1,
                 area.bottom() - _toEnd->height() - margin + 1);
    _toEnd->raise();
}

bool QelChatScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll && event->type() == QEvent::Resize && _toEnd && _toEnd->isVisible())
        _placeToEndButton();
    // Esc stops the answer when the key is meant for the chat (focus in it, or nowhere), not
    // for a dialog or a page over it.
    if (event->type() == QEvent::KeyPress && !_ready && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isVisible() &&
        _progressBox->isVisible() && !QelLauncher::topmost(this) &&
        (watched == window() || isAncestorOf(static_cast<QWidget*>(watched)))) {
        stop();
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress && _scroll && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if ((widget == _scroll->viewport() || _scroll->viewport()->isAncestorOf(widget)) &&
            _field && _field->input()->hasFocus())
            _field->input()->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* QelChatScreen::_buildMessage(int position, const QelChatMessage& message) {
    QList<QWidget*> controls{_deleteMessageAction(position),
                             _toggleContextAction(position, message)};
    return _wrapMessage(new QelChatMessageWidget(_layouts, message, true, controls));
}

QelChatMessageWidget* QelChatScreen::_streamedMessage() {
    auto* view =
        new QelChatMessageWidget(QelChatMessage(QelChatRole::bot, _streamedText, false), false);
    view->setObjectName(QStringLiteral("qelStreamedMessage"));
    _wrapMessage(view);
    return view;
}

QWidget* QelChatScreen::_wrapMessage(QWidget* message) {
    // Centred in the full width by the column, at most 800 pixels wide.
    message->setMaximumWidth(maxContentWidth);
    return message;
}

int QelChatScreen::_positionOf(const QWidget* inside) const {
    for (const QWidget* w = inside; w; w = w->parentWidget())
        if (w->parentWidget() == _column)
            return _column->indexOf(w);
    return -1;
}

QWidget* QelChatScreen::_deleteMessageAction(int position) {
    Q_UNUSED(position) // the position is read when pressed: earlier deletions shift it
    const QelColorScheme& c = QelTheme::colors();
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("qelDeleteMessage"));
    button->setAccessibleName(qelTr(QStringLiteral("msg.delete")));
    button->setToolTip(button->accessibleName());
    button->setIcon(QelIcons::icon(QStringLiteral("delete_outline"), 20, c.secondary));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [this, button] {
        const int at = _positionOf(button);
        if (at < 0 || at >= _chat.messages().size())
            return;
        _chat.removeMessageAt(at);
        _column->removeItem(at);
        _showListOrWelcome();
    });
    return button;
}

QWidget* QelChatScreen::_toggleContextAction(int position, const QelChatMessage& message) {
    Q_UNUSED(position)
    auto* toggle = new QPushButton;
    toggle->setObjectName(QStringLiteral("qelToggleContext"));
    toggle->setCursor(Qt::PointingHandCursor);
    styleToggle(toggle, message.inContext());
    connect(toggle, &QPushButton::clicked, this, [this, toggle] {
        const int at = _positionOf(toggle);
        if (at < 0 || at >= _chat.messages().size())
            return;
        const bool inContext = !_chat.messages()[at].inContext();
        _chat.setInContextAt(at, inContext);
        styleToggle(toggle, inContext);
    });
    return toggle;
}

void QelChatScreen::_showListOrWelcome() {
    const bool empty = _chat.messages().isEmpty() && !_streamed;
    _welcome->setVisible(empty);
    _scroll->setVisible(!empty);
}

void QelChatScreen::addMessages(const QList<QelChatMessage>& messages) {
    int position = int(_chat.messages().size());
    // A conversation opened is shown at its end at once: scrolling there through all of it
    // would lay out messages nobody looks at.
    const bool opening = position == 0 && !_streamed && messages.size() > 1;
    _chat.addMessages(messages);
    // New messages go before the streamed answer, which stays last while it is shown.
    _column->insertItems(position, int(messages.size()));
    _showListOrWelcome();
    // A list shown for the first time gets its width now, so its messages have views at once.
    if (QLayout* layout = _scroll->parentWidget()->layout())
        layout->activate();
    if (opening && _following) {
        _scrollDelay->stop();
        _scrollAnimation->stop();
        QScrollBar* bar = _scroll->verticalScrollBar();
        // Each step measures the messages it brings near, which may move the end again.
        for (int step = 0; step < 8 && bar->value() < bar->maximum(); ++step)
            bar->setValue(bar->maximum());
        return;
    }
    if (_following)
        _scrollChat(400);
}

void QelChatScreen::_scrollChat(int milliseconds) {
    // The delay starts once per burst of updates: later calls within it only set the duration.
    _scrollDuration = milliseconds;
    if (!_scrollDelay->isActive())
        _scrollDelay->start();
}

bool QelChatScreen::isScrolling() const {
    return _scrollDelay->isActive() ||
           (_scrollAnimation && _scrollAnimation->state() == QAbstractAnimation::Running);
}

void QelChatScreen::_setReady(bool ready) {
    if (_ready == ready)
        return;
    _ready = ready;
    _progressBox->setVisible(!ready);
    _field->setVisible(ready);
    emit readyChanged(ready);
}

void QelChatScreen::_applySendMessage() {
    if (!_loaded || !_ready)
        return;
    if (_controller->toPlainText().isEmpty()) {
        auto* text = new QLabel(qelTr(QStringLiteral("app.promptMessageEmpty")));
        text->setObjectName(QStringLiteral("qelPromptEmptyText"));
        text->setWordWrap(true);
        QelLauncher::widgetDialog(this, text);
        return;
    }
    _setReady(false);
    // The user's own message always brings the view to the end.
    _following = true;
    _toEnd->hide();
    _sendMessage();
}

QCoro::Task<> QelChatScreen::_sendMessage() {
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    const QString text = QelPromtField::promptText(_controller);
    _controller->clear();
    addMessages({QelChatMessage(QelChatRole::user, text, true)});

    QPointer<QelChatScreen> self(this);
    const quint64 serial = ++_requestSerial;
    // The request (a long prompt makes a long body) is built on the next turn: the prompt is
    // shown in this one, and no turn does both.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || self->_disposing || serial != self->_requestSerial)
        co_return;
    QList<QelSdkMessage> request;
    for (const QelChatMessage& message : _chat.messages())
        if (message.inContext())
            request.append(message.toSdk());

    QelChatStream* stream = nullptr;
    QString failure;
    try {
        stream = co_await _chatClient->requestStream(request);
    } catch (const QelError& e) {
        failure = e.description();
    }
    if (!self || self->_disposing || serial != self->_requestSerial) {
        if (stream)
            stream->cancel();
        co_return;
    }
    if (!stream) {
        addMessages(
            {QelChatMessage(QelChatRole::bot, qelTr(QStringLiteral("sorryErrorOccur")), true),
             QelChatMessage(QelChatRole::bot, QStringLiteral("ERROR: ") + failure, true)});
        _setReady(true);
        co_return;
    }
    _listen(stream);
}

void QelChatScreen::_listen(QelChatStream* stream) {
    _stream = stream;
    _streamedText.clear();
    _streamed = _streamedMessage();
    _column->appendItem(_streamed);
    _showListOrWelcome();
    // Only the stream listened to now reaches the handlers; one given up is ignored.
    connect(stream, &QelChatStream::update, this, [this, stream](const QelSdkChatUpdate& u) {
        if (stream == _stream)
            _onUpdate(u);
    });
    connect(stream, &QelChatStream::done, this, [this, stream] {
        if (stream == _stream)
            _onDone();
    });
    connect(stream, &QelChatStream::error, this, [this, stream](const QelErrorPtr& e) {
        if (stream == _stream)
            _onError(e);
    });
}

void QelChatScreen::_onUpdate(const QelSdkChatUpdate& update) {
    qCDebug(lcDiag).noquote() << diagLine(QStringLiteral("Data Arrived ")) +
                                     QString::fromUtf8(QelJsonRead::dump(update.toJson()));
    const QString& content = update.message().content();
    if (update.mode() == QelSdkTextUpdateMode::replace) {
        _streamedText = content;
        _streamed->replaceText(content);
    } else {
        _streamedText += content;
        _streamed->appendText(content);
    }
    if (_following)
        _scrollChat(100);
}

QString QelChatScreen::_takeStreamedText() {
    const QString text = _streamedText;
    _streamedText.clear();
    return text;
}

void QelChatScreen::_stopListening() {
    if (_stream) {
        _stream->disconnect(this);
        _stream->cancel();
        _stream->deleteLater();
    }
    _stream = nullptr;
}

void QelChatScreen::_cancelSubscription() {
    _stopListening();
    if (_streamed && !_disposing) {
        _column->removeItem(_column->indexOf(_streamed));
    }
    _streamed = nullptr;
}

void QelChatScreen::_onDone() {
    qCDebug(lcDiag).noquote() << diagLine(QStringLiteral("onDone ")) + _streamedText;
    const QString answer = _takeStreamedText();
    _stopListening();
    // The answer joins the conversation at once; its streamed view stands for it in the list
    // until the rendered one is laid out, away from this thread.
    _chat.addMessages({QelChatMessage(QelChatRole::bot, answer, true)});
    _setReady(true);
    _showRendered(std::exchange(_streamed, nullptr), answer);
}

QCoro::Task<> QelChatScreen::_showRendered(QPointer<QelChatMessageWidget> streamed,
                                           QString answer) {
    // A short answer is rendered here at once; a long one is laid out on a worker thread, so
    // no frame waits for it.
    constexpr int kLaidOutHere = 4000; // characters: a few milliseconds of layout
    if (streamed && streamed->width() > 0 && answer.size() > kLaidOutHere) {
        QPointer<QelChatScreen> self(this);
        co_await QelChatMessageWidget::prepareAnswer(_layouts, answer, streamed->width());
        if (!self)
            co_return;
    }
    if (_disposing || !streamed)
        co_return;
    const int at = _column->indexOf(streamed);
    if (at < 0)
        co_return;
    // The rendered answer goes in first: with the streamed view taken out first, the end of
    // the list would for a moment be the message before, and that would be bound and drawn.
    _column->insertItems(at, 1);
    _column->removeItem(at + 1);
    if (_following)
        _scrollChat(400);
}

void QelChatScreen::stop() {
    if (_ready)
        return;
    if (_stream) {
        _onDone();
        return;
    }
    // Still waiting for the answer to begin: whatever arrives for it is dropped.
    ++_requestSerial;
    _setReady(true);
}

void QelChatScreen::_onError(const QelErrorPtr& error) {
    qCDebug(lcDiag).noquote() << diagLine(QStringLiteral("onError ")) + _streamedText;
    const QString answer = _takeStreamedText();
    // Later events of this stream are not received.
    _cancelSubscription();
    addMessages(
        {QelChatMessage(QelChatRole::bot, answer, false),
         QelChatMessage(QelChatRole::bot, QStringLiteral("ERROR: ") + error->description(), false),
         QelChatMessage(QelChatRole::bot,
                        QStringLiteral("Trace: ") + QString::fromLatin1(error->typeName()),
                        false)});
    _setReady(true);
}

QWidget* QelChatScreen::_settingsScreen() {
    return new QelChatSettings(_chat.options());
}

QCoro::Task<> QelChatScreen::_openChatOptions() {
    if (!_loaded)
        co_return;
    QPointer<QelChatScreen> self(this);
    const QelNavigator::Result result = co_await QelNavigator::push(this, _settingsScreen());
    if (!self || self->_disposing || !result || !result->canConvert<QelChatSettingsArgs>())
        co_return;
    const QelOpenAiChatOptions options = result->value<QelChatSettingsArgs>().options;
    _chat.setOptions(options);
    _chatClient->setOptions(options);
}
