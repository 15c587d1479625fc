#include "qel_gpt_app/widgets/qel_chat_message_widget.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

QelChatMessageWidget::QelChatMessageWidget(QelChatMessage message, bool showControls,
                                           QList<QWidget*> controls, QWidget* parent)
    : QWidget(parent), _message(std::move(message)), _showControls(showControls) {
    setObjectName(QStringLiteral("qelChatMessage"));
    build(controls);
}

void QelChatMessageWidget::build(const QList<QWidget*>& controls) {
    const QelColorScheme& c = QelTheme::colors();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c.background);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(4);

    const bool bot = _message.role() == QelChatRole::bot;
    auto* header = new QHBoxLayout;
    header->setSpacing(15);
    header->addWidget(_icon());
    auto* name = new QLabel(qelTr(bot ? QStringLiteral("assitant") : QStringLiteral("you")));
    name->setObjectName(QStringLiteral("qelChatMessageAuthor"));
    QFont nameFont = QelTheme::font(QelTextStyle::bodyLarge);
    nameFont.setWeight(QFont::ExtraBold);
    name->setFont(nameFont);
    QPalette namePalette = name->palette();
    namePalette.setColor(QPalette::WindowText, bot ? c.primary : c.onSurface);
    name->setPalette(namePalette);
    name->setProperty("bot", bot); // coloured by the theme's style sheet
    header->addWidget(name, 1);
    column->addLayout(header);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(45, 0, 0, 0);
    auto* bodyColumn = new QVBoxLayout;
    bodyColumn->setSpacing(2);
    if (_showControls) {
        _textLabel = new QLabel(_message.text());
        _textLabel->setObjectName(QStringLiteral("qelChatMessageText"));
        _textLabel->setTextFormat(Qt::PlainText);
        _textLabel->setWordWrap(true);
        _textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _textLabel->setFont(QelTheme::font(QelTextStyle::bodyLarge));
        _textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
        _textLabel->setContextMenuPolicy(Qt::DefaultContextMenu);
        _textLabel->setAccessibleName(_message.text());
        bodyColumn->addWidget(_textLabel);
        bodyColumn->addWidget(_messageControls(controls));
    } else {
        _streamText = new QelStreamText;
        _streamText->setObjectName(QStringLiteral("qelChatMessageText"));
        _streamText->setFont(QelTheme::font(QelTextStyle::bodyLarge));
        _streamText->setColor(c.onSurface);
        _streamText->setText(_message.text());
        bodyColumn->addWidget(_streamText);
    }
    body->addLayout(bodyColumn, 1);
    column->addLayout(body);
}

QWidget* QelChatMessageWidget::_icon() const {
    const QelColorScheme& c = QelTheme::colors();
    const bool bot = _message.role() == QelChatRole::bot;
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("qelChatMessageIcon"));
    icon->setProperty("iconName", bot ? "flutter_dash" : "account_circle");
    icon->setPixmap(QelIcons::pixmap(bot ? QStringLiteral("flutter_dash")
                                         : QStringLiteral("account_circle"),
                                     30, bot ? c.primary : c.onSurfaceVariant,
                                     devicePixelRatioF()));
    icon->setFixedSize(30, 30);
    return icon;
}

QWidget* QelChatMessageWidget::_messageControls(const QList<QWidget*>& controls) {
    const QelColorScheme& c = QelTheme::colors();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("qelChatMessageControls"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    QColor copyColor = c.secondary;
    copyColor.setAlphaF(0.8f);
    _copyButton = new QToolButton;
    _copyButton->setObjectName(QStringLiteral("qelCopyMessage"));
    _copyButton->setAccessibleName(qelTr(QStringLiteral("msg.copy")));
    _copyButton->setToolTip(_copyButton->accessibleName());
    _copyButton->setIcon(QelIcons::icon(QStringLiteral("content_copy"), 20, copyColor));
    _copyButton->setIconSize(QSize(20, 20));
    _copyButton->setFixedSize(36, 36);
    _copyButton->setCursor(Qt::PointingHandCursor);
    connect(_copyButton, &QToolButton::clicked, this, [this] {
        QelOsUtils::copyToClipboard(this, _message.text(), qelTr(QStringLiteral("copyComplete")));
    });
    layout->addWidget(_copyButton);
    for (QWidget* control : controls)
        layout->addWidget(control);
    layout->addStretch(1);
    return row;
}

QString QelChatMessageWidget::text() const {
    return _streamText ? _streamText->text() : _textLabel->text();
}

void QelChatMessageWidget::appendText(const QString& text) {
    if (_streamText)
        _streamText->appendText(text);
}

void QelChatMessageWidget::replaceText(const QString& text) {
    if (_streamText)
        _streamText->setText(text);
}
