/*
 * Pins the exact JSON text of the chat options and messages, and the mappings between wire texts
 * and values. The options are compared as whole strings, so key order and number format count as
 * much as the values. The mappings are also tried with unknown and wrongly cased input.
 */
#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"
#include "qel_open_ai/sdk/qel_api_model.h"
#include "qel_open_ai/sdk/qel_sdk_message.h"
#include "qel_open_ai/sdk/qel_sdk_message_type.h"
#include "qel_open_ai/sdk/qel_sdk_text_update_mode.h"

#include <QtTest>

class TestQelOpenAiChatOptions : public QObject {
    Q_OBJECT

private slots:
    void defaultsKeepOrderAndTypes();
    void changedValuesKeepTheirKinds();
    void wireTexts();
    void messageWritesRoleThenContentOnly();
};

void TestQelOpenAiChatOptions::defaultsKeepOrderAndTypes() {
    const QelOpenAiChatOptions options;
    QCOMPARE(options.toJson(),
             QString(R"({"temperature":1.0,"n":1,"stream":true,"maxTokens":400,)"
                     R"("frequency_penalty":0.0,"presence_penalty":0.0})"));
    const QelJson map = options.asMap();
    // 1.0 has to stay a float although it is a whole number, or the text would read 1 instead of
    // 1.0.
    QVERIFY(map["temperature"].is_number_float());
    QVERIFY(map["n"].is_number_integer());
    QVERIFY(map["stream"].is_boolean());
    QVERIFY(map["maxTokens"].is_number_integer());
}

void TestQelOpenAiChatOptions::changedValuesKeepTheirKinds() {
    // The last two arguments are presence, then frequency, while the JSON writes frequency first:
    // -1.8 ends up in presence_penalty and 2.0 in frequency_penalty.
    const QelOpenAiChatOptions options(0.6, 1, true, 240, -1.8, 2.0);
    QCOMPARE(options.toJson(),
             QString(R"({"temperature":0.6,"n":1,"stream":true,"maxTokens":240,)"
                     R"("frequency_penalty":2.0,"presence_penalty":-1.8})"));
    QCOMPARE(options, QelOpenAiChatOptions(0.6, 1, true, 240, -1.8, 2.0));
    QVERIFY(!(options == QelOpenAiChatOptions()));
}

void TestQelOpenAiChatOptions::wireTexts() {
    QCOMPARE(QelApiModel(QelApiModel::openAiGtp35turbo).toString(),
             QString("openai/gpt-3.5-turbo"));
    QCOMPARE(QelSdkMessageType::fromValue("error"), QelSdkMessageType(QelSdkMessageType::error));
    QCOMPARE(QelSdkMessageType::fromValue("ok"), QelSdkMessageType(QelSdkMessageType::ok));
    // Matching is case-sensitive, and text that is not recognised falls back to ok.
    QCOMPARE(QelSdkMessageType::fromValue("ERROR"), QelSdkMessageType(QelSdkMessageType::ok));
    QCOMPARE(QelSdkMessageType::fromValue("null"), QelSdkMessageType(QelSdkMessageType::ok));
    QCOMPARE(QelSdkTextUpdateMode::fromString("replace"),
             QelSdkTextUpdateMode(QelSdkTextUpdateMode::replace));
    // The fallback here is append, for a wrong case as for empty text.
    QCOMPARE(QelSdkTextUpdateMode::fromString("Replace"),
             QelSdkTextUpdateMode(QelSdkTextUpdateMode::append));
    QCOMPARE(QelSdkTextUpdateMode::fromString(""),
             QelSdkTextUpdateMode(QelSdkTextUpdateMode::append));
}

void TestQelOpenAiChatOptions::messageWritesRoleThenContentOnly() {
    // The type is set to error to show that it is left out of the JSON.
    const QelSdkMessage message("assistant", "Добрый день", QelSdkMessageType::error);
    QCOMPARE(QString::fromStdString(message.toJson().dump()),
             QString(R"({"role":"assistant","content":"Добрый день"})"));
    // The keys come in the other order here, and with no type in the JSON the message reads as ok.
    const QelSdkMessage read = QelSdkMessage::fromJson(
        QelJson::parse(R"({"content":"x","role":"user"})"));
    QCOMPARE(read.role(), QString("user"));
    QCOMPARE(read.type(), QelSdkMessageType(QelSdkMessageType::ok));
}

QTEST_GUILESS_MAIN(TestQelOpenAiChatOptions)
#include "tst_qel_open_ai_chat_options.moc"
