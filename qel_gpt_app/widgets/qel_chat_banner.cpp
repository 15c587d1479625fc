/*
 * Builds a single row of word-wrapped text, an optional action button and a close button, where
 * pressing either button emits its own signal and then schedules the banner's deletion.
 */
#include "qel_gpt_app/widgets/qel_chat_banner.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

QelChatBanner::QelChatBanner(const QString& text, const QString& action, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("qelChatBanner"));
    const QelColorScheme& c = QelTheme::colors();
    // The id selector keeps the background off the child widgets, so it must match the object name
    // set above.
    setStyleSheet(QStringLiteral("#qelChatBanner { background: %1; border-radius: 8px; }"
                                 "#qelChatBanner QLabel { color: %2; }")
                      .arg(QelTheme::css(c.inverseSurface), QelTheme::css(c.inverseOnSurface)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 4, 4, 4);
    // Created without a parent: adding it to the row, which is installed on this banner, makes the
    // banner its owner.
    _text = new QLabel(text);
    _text->setObjectName(QStringLiteral("qelChatBannerText"));
    // Without this QLabel would guess the format, and text such as "<b>x</b>" would lose its tags.
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    row->addWidget(_text, 1);
    // With an empty action no button is made and actionButton() stays null.
    if (!action.isEmpty()) {
        _action = new QPushButton(action);
        _action->setObjectName(QStringLiteral("qelChatBannerAction"));
        _action->setAccessibleName(action);
        _action->setCursor(Qt::PointingHandCursor);
        _action->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent;"
                                              " border: none; font-weight: 600; padding: 6px; }")
                                   .arg(QelTheme::css(c.inversePrimary)));
        // An action does not emit closed(), so an owner tracking the banner's end needs both
        // signals. deleteLater() waits for the event loop, so the button outlives its own click
        // handler.
        connect(_action, &QPushButton::clicked, this, [this] {
            emit actionTriggered();
            deleteLater();
        });
        row->addWidget(_action);
    }
    _close = new QToolButton;
    _close->setObjectName(QStringLiteral("qelChatBannerClose"));
    _close->setAccessibleName(qelTr(QStringLiteral("history.closeBanner")));
    _close->setToolTip(_close->accessibleName());
    _close->setIcon(QelIcons::icon(QStringLiteral("close"), 18, c.inverseOnSurface));
    _close->setAutoRaise(true);
    _close->setCursor(Qt::PointingHandCursor);
    connect(_close, &QToolButton::clicked, this, [this] {
        emit closed();
        deleteLater();
    });
    row->addWidget(_close);
    setAccessibleName(text);
}

QString QelChatBanner::text() const {
    return _text->text();
}
