/*
 * Sends real HTTP requests to the chat route of a DevServer in the test process and checks how
 * each exchange finishes: a streamed answer, a refusal with a JSON error, or a scripted response
 * that may be cut short. The server starts once, before the first test, and serves them all, so
 * its count of ended scripts carries over between rows and is compared with an earlier reading.
 * Each test opens its own client and begins with a well-formed request, which the refusal rows
 * spoil in one header or in the payload.
 */
#include "devserver/dev_server.h"

#include <nlohmann/json.hpp>

#include <QtTest>

namespace {

using Json = nlohmann::ordered_json;
const char* const kPath = "/gpts/qel_gpt_api/chat";
// Follows every update in the stream, the last one included, so a complete body ends with it.
const std::string kSeparator = "###pimb_fcabd###";

const httplib::Headers kGoodHeaders{
    {"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"api_key", "k"}};

// maxTokens is a Json value, not an int, so that a row can send the text "400" in its place and
// reach the type check.
std::string body(const Json& messages, Json maxTokens = 400) {
    return Json{{"data", {{"user", "qel_developer"}, {"messages", messages}, {"n", 1},
                          {"max_tokens", maxTokens}}},
                {"model", "openai/gpt-3.5-turbo"}}
        .dump();
}

// The streamed answer must quote the last of these questions and report a context of 3, which
// means the assistant's entry is counted too.
const Json kTwoMessages = Json::array({{{"role", "user"}, {"content", "Первый вопрос"}},
                                       {{"role", "assistant"}, {"content", "Ответ"}},
                                       {{"role", "user"}, {"content", "Что такое «рыба»?"}}});

} // namespace

class TestChatRoutes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        _server.streamDelayMs = 1;
        // When this check fails, Qt Test skips the remaining test functions, so none of them runs
        // without a server.
        QVERIFY(_server.start() > 0);
    }

    void streamsAReadableStandInAnswer();
    void rejectsBadRequests_data();
    void rejectsBadRequests();
    void eachScriptEndsOnce_data();
    void eachScriptEndsOnce();

private:
    devserver::DevServer _server;
};

void TestChatRoutes::streamsAReadableStandInAnswer() {
    httplib::Client client(_server.baseUrl());
    auto res = client.Post(kPath, kGoodHeaders, body(kTwoMessages, 240), "application/json");
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    QCOMPARE(res->get_header_value("Content-Type"), std::string("text/event-stream"));

    std::string answer;
    std::vector<std::string> modes;
    const std::string& text = res->body;
    // Without this check a short body would make the unsigned subtraction below wrap around, and
    // substr would throw.
    QVERIFY(text.size() > kSeparator.size());
    QCOMPARE(text.substr(text.size() - kSeparator.size()), kSeparator);
    size_t start = 0;
    // Cuts the body at each separator and parses what lies before it as one JSON update. If the
    // first update takes 50 bytes, the separator is found at 50 and the next update starts at 66.
    // Nothing is left over at the end, because the body was just seen to end with a separator.
    for (size_t at = text.find(kSeparator); at != std::string::npos;
         at = text.find(kSeparator, start)) {
        const Json update = Json::parse(text.substr(start, at - start));
        QCOMPARE(update["message"]["role"].get<std::string>(), std::string("assistant"));
        const std::string content = update["message"]["content"];
        modes.push_back(update["mode"]);
        // "append" adds to the text so far and "replace" discards it: "Отв", "ет" and then a
        // replacing "Ответ" give "Ответ", not the word twice.
        answer = modes.back() == "replace" ? content : answer + content;
        start = at + kSeparator.size();
    }
    QVERIFY(modes.size() > 3);
    QCOMPARE(modes.front(), std::string("append"));
    QCOMPARE(modes.back(), std::string("replace"));
    const QString shown = QString::fromStdString(answer);
    QVERIFY2(shown.contains("«Что такое «рыба»?»"), qPrintable(shown));
    QVERIFY2(shown.contains("Сообщений в контексте: 3"), qPrintable(shown));
    QVERIFY2(shown.contains("240"), qPrintable(shown));
    QVERIFY2(shown.contains("не языковой модели"), qPrintable(shown));
}

void TestChatRoutes::rejectsBadRequests_data() {
    QTest::addColumn<QString>("header"); // dropped from the good headers, or empty
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("status");
    const QByteArray good = QByteArray::fromStdString(body(kTwoMessages));
    QTest::newRow("no Accept") << "Accept" << good << 400;
    QTest::newRow("no Cache-Control") << "Cache-Control" << good << 400;
    QTest::newRow("no api_key") << "api_key" << good << 401;
    QTest::newRow("not JSON") << "" << QByteArray("{") << 400;
    QTest::newRow("not an object") << "" << QByteArray("[]") << 400;
    QTest::newRow("no messages")
        << "" << QByteArray::fromStdString(body(Json::array())) << 400;
    QTest::newRow("max_tokens as text")
        << "" << QByteArray::fromStdString(body(kTwoMessages, "400")) << 400;
    QTest::newRow("message without content")
        << "" << QByteArray::fromStdString(body(Json::array({{{"role", "user"}}}))) << 400;
    QTest::newRow("unknown role")
        << ""
        << QByteArray::fromStdString(
               body(Json::array({{{"role", "robot"}, {"content", "x"}}})))
        << 400;
}

void TestChatRoutes::rejectsBadRequests() {
    QFETCH(QString, header);
    QFETCH(QByteArray, payload);
    QFETCH(int, status);
    httplib::Headers headers = kGoodHeaders;
    // An empty name matches no header, so the payload rows keep all three.
    headers.erase(header.toStdString());
    httplib::Client client(_server.baseUrl());
    auto res = client.Post(kPath, headers, payload.toStdString(), "application/json");
    QVERIFY(res);
    QCOMPARE(res->status, status);
    // With exceptions turned off, a body that is not JSON gives a discarded value, which fails the
    // is_object check instead of throwing.
    const Json error = Json::parse(res->body, nullptr, false);
    QVERIFY(error.is_object() && error["error"].is_string());
}

// A script counts as ended once, when it is over on the server's side: sent whole, dropped
// as scripted, or given up when the client went away (before its headers or inside its body).
void TestChatRoutes::eachScriptEndsOnce_data() {
    QTest::addColumn<int>("headerDelayMs");
    QTest::addColumn<int>("stallMs"); // after the first piece
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("clientGivesUp"); // reads for 300 ms only
    QTest::newRow("sent whole") << 0 << 0 << false << false;
    QTest::newRow("dropped as scripted") << 0 << 0 << true << false;
    // The 20000 ms wait is far longer than the 5000 ms allowed for the count to rise, so the row
    // passes only if the server gives up early, not by sleeping to the end.
    QTest::newRow("client gone before the headers") << 20000 << 0 << false << true;
    QTest::newRow("client gone inside the body") << 0 << 20000 << false << true;
}

void TestChatRoutes::eachScriptEndsOnce() {
    QFETCH(int, headerDelayMs);
    QFETCH(int, stallMs);
    QFETCH(bool, drop);
    QFETCH(bool, clientGivesUp);
    devserver::ScriptedResponse script;
    script.contentType = "text/event-stream";
    script.headerDelayMs = headerDelayMs;
    script.chunks = {{"a", 0}, {"b", stallMs}};
    script.dropAfterChunks = drop;
    _server.script(kPath, script);
    // Read before the request goes out, since earlier rows have already raised the count.
    const int before = _server.scriptsEnded();
    httplib::Client client(_server.baseUrl());
    if (clientGivesUp)
        client.set_read_timeout(0, 300000);
    auto res = client.Post(kPath, kGoodHeaders, body(kTwoMessages), "application/json");
    // Only the first row may deliver "ab" whole. A dropped or timed-out exchange has to give
    // either no result or another body.
    QCOMPARE(bool(res && res->body == "ab"), !drop && !clientGivesUp);
    // Closes the connection before the wait, so that the server can find the client gone.
    client.stop();
    QTRY_COMPARE_WITH_TIMEOUT(_server.scriptsEnded(), before + 1, 5000);
}

QTEST_GUILESS_MAIN(TestChatRoutes)
#include "tst_chat_routes.moc"
