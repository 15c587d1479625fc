/*
 * Checks that QelChat edits its message list without disturbing lists handed out earlier, and that
 * messages convert to the roles the SDK expects. The edit tests take a list from messages(),
 * change the chat, then compare both.
 */
#include "qel_gpt_app/models/qel_chat.h"

#include <QtTest>

class TestQelChat : public QObject {
    Q_OBJECT

private slots:
    void addMessagesAppendsInOrderAndKeepsEarlierLists();
    void positionEditsLeaveEarlierListsAlone();
    void toSdkUsesWireRoles();
};

void TestQelChat::addMessagesAppendsInOrderAndKeepsEarlierLists() {
    QelChat chat;
    QCOMPARE(chat.options(), QelOpenAiChatOptions());
    chat.addMessages({{QelChatRole::user, "a", true}});
    const QList<QelChatMessage> before = chat.messages();

    chat.addMessages({{QelChatRole::bot, "b", true}, {QelChatRole::bot, "c", false}});
    QCOMPARE(chat.messages().size(), 3);
    QCOMPARE(chat.messages()[1].text(), QString("b"));
    QCOMPARE(chat.messages()[2].text(), QString("c"));
    QVERIFY(!chat.messages()[2].inContext());
    QCOMPARE(before.size(), 1);
    QCOMPARE(before[0].text(), QString("a"));
}

void TestQelChat::positionEditsLeaveEarlierListsAlone() {
    QelChat chat;
    chat.addMessages({{QelChatRole::user, "a", true},
                      {QelChatRole::bot, "b", true},
                      {QelChatRole::user, "c", true}});
    const QList<QelChatMessage> before = chat.messages();
    // Positions refer to the list at the time of the call: "b" is marked at 1, then removing "a"
    // moves it to 0, where its changed flag is checked below.
    chat.setInContextAt(1, false);
    chat.removeMessageAt(0);
    chat.removeMessageAt(7); // out of range: nothing happens
    QCOMPARE(chat.messages().size(), 2);
    QCOMPARE(chat.messages()[0].text(), QString("b"));
    QVERIFY(!chat.messages()[0].inContext());
    QCOMPARE(before.size(), 3);
    QVERIFY(before[1].inContext());
}

void TestQelChat::toSdkUsesWireRoles() {
    // The bot role becomes "assistant" on the wire, while line breaks and non-Latin text pass
    // unchanged. The message being out of context does not stop the conversion.
    const QelSdkMessage bot =
        QelChatMessage(QelChatRole::bot, "Ответ\nв две строки", false).toSdk();
    QCOMPARE(bot.role(), QString("assistant"));
    QCOMPARE(bot.content(), QString("Ответ\nв две строки"));
    QCOMPARE(QelChatMessage(QelChatRole::user, " ", true).toSdk().role(), QString("user"));
}

QTEST_GUILESS_MAIN(TestQelChat)
#include "tst_qel_chat.moc"
