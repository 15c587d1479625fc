#pragma once

#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// A paragraph long enough that a conversation of a few dozen fills many screens.
inline QString qelFillerMessage(int n) {
    return QStringLiteral("Сообщение %1. ").arg(n) +
           QStringLiteral("Обычный текст без особых слов, который занимает место. ").repeated(4);
}

// Whether the widget shows at least partly in the chat's scroll area.
inline bool qelInView(QelChatScreen* screen, QWidget* widget) {
    auto* area = screen->findChild<QScrollArea*>(QStringLiteral("qelChatMessages"));
    const QPoint top = widget->mapTo(area->viewport(), QPoint(0, 0));
    return top.y() < area->viewport()->height() && top.y() + widget->height() > 0;
}

// The chat feature of `account` against the backend at `baseUrl`, in a window of its own, active,
// once the page has loaded the account's conversations (a failure is recorded in the test).
// waitForHistory = false: returns once the page is built, the history may still be opening.
inline void qelShowChatPage(std::unique_ptr<QWidget>& window, QelChatScreen*& screen,
                            const QString& baseUrl, const QString& account, int width = 1160,
                            bool waitForHistory = true) {
    window = std::make_unique<QWidget>();
    window->resize(width, 700);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QelGptApp(QelService(QString("key-1"), baseUrl, account)));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_VERIFY((screen = window->findChild<QelChatScreen*>()) && screen->isLoaded());
    if (waitForHistory)
        QTRY_VERIFY(screen->isHistoryLoaded());
}
