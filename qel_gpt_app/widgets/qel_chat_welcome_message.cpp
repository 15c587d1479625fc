/*
 * Shows one plain text in a bordered, rounded box whose side margins follow the width of the
 * window. The constructor puts the box into an outer layout and the label from _data() into a
 * layout within the box; each resize then resets the margins of the outer layout only.
 */
#include "qel_gpt_app/widgets/qel_chat_welcome_message.h"

#include "qel_app_utils/ui/components/qel_theme.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

QelChatWelcomeMessage::QelChatWelcomeMessage(QString text, QWidget* parent)
    : QWidget(parent), _text(std::move(text)) {
    setObjectName(QStringLiteral("qelChatWelcome"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 20, 0, 20);
    _box = new QWidget;
    _box->setObjectName(QStringLiteral("qelChatWelcomeBox"));
    // A plain QWidget paints the border of its style sheet only with this attribute set.
    _box->setAttribute(Qt::WA_StyledBackground);
    _box->setStyleSheet(QStringLiteral("#qelChatWelcomeBox { border: 1px solid %1; "
                                       "border-radius: 10px; }")
                            .arg(QelTheme::css(QelTheme::colors().onBackground)));
    auto* inner = new QVBoxLayout(_box);
    inner->setContentsMargins(30, 30, 30, 30);
    inner->addWidget(_data());
    outer->addWidget(_box);
}

QWidget* QelChatWelcomeMessage::_data() {
    _label = new QLabel(_text);
    _label->setObjectName(QStringLiteral("qelChatWelcomeText"));
    // Markup in the text is shown as typed, not interpreted.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _label->setFont(QelTheme::font(QelTextStyle::labelLarge));
    // Cut after ten lines: the label is no taller than ten lines of its font.
    _label->setMaximumHeight(QFontMetrics(_label->font()).lineSpacing() * maxLines);
    return _label;
}

void QelChatWelcomeMessage::resizeEvent(QResizeEvent* event) {
    // 10 % of the window's width on either side.
    const int side = window() ? window()->width() / 10 : event->size().width() / 10;
    layout()->setContentsMargins(side, 20, side, 20);
    QWidget::resizeEvent(event);
}
