#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_service_data.h"
#include "qel_open_ai/qel_gpt_api/qel_chat_stream.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_script_wait.h"
#include "tests/support/qel_test_support.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

const std::string kPath = "/gpts/qel_gpt_api/chat";
// A piece of an answer body, for the stand-in's script.
std::string piece(const std::string& text, const char* mode = "append") {
    return qelChatPiece(QString::fromStdString(text), mode).toStdString();
}

devserver::ScriptedResponse script(std::vector<devserver::ScriptedChunk> chunks) {
    devserver::ScriptedResponse response;
    response.contentType = "text/event-stream";
    response.chunks = std::move(chunks);
    return response;
}

// "role:content:inContext" for each message of the conversation.
QStringList shown(const QelChatScreen* screen) {
    QStringList out;
    for (const QelChatMessage& m : screen->messages()->messages())
        out.append(QStringLiteral("%1:%2:%3")
                       .arg(m.role().wireText(), m.text(), m.inContext() ? "in" : "out"));
    return out;
}

nlohmann::json sentMessages(const devserver::RecordedRequest& request) {
    return nlohmann::json::parse(request.body)["data"]["messages"];
}

// A line as expected, where "<any>" stands for a non-empty text the HTTP client words.
bool matches(const QString& line, const QString& pattern) {
    const qsizetype any = pattern.indexOf(QStringLiteral("<any>"));
    if (any < 0)
        return line == pattern;
    const QString head = pattern.left(any), tail = pattern.mid(any + 5);
    return line.size() > head.size() + tail.size() && line.startsWith(head) && line.endsWith(tail);
}

QString mismatch(const QStringList& lines, const QStringList& patterns) {
    if (lines.size() == patterns.size()) {
        bool all = true;
        for (qsizetype i = 0; i < lines.size(); ++i)
            all = all && matches(lines[i], patterns[i]);
        if (all)
            return {};
    }
    return QStringLiteral("got:\n  %1\nexpected:\n  %2")
        .arg(lines.join(QStringLiteral("\n  ")), patterns.join(QStringLiteral("\n  ")));
}

} // namespace

class TestQelChatScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void welcomeUntilTheFirstMessage();
    void conversationEndToEnd();
    void onlyMessagesInContextAreSent();
    void deleteShiftsPositions();
    void emptyPromptShowsTheDialog();
    void promptOfBlanksIsSentUnchanged();
    void promptIsSentExactlyAsTyped();
    void answerEnds_data();
    void answerEnds();
    void brokenAnswer_data();
    void brokenAnswer();
    void savedSettingsChangeTheNextRequest();
    void leavingTheScreenStopsTheAnswer();
    void stopKeepsThePartReceived_data();
    void stopKeepsThePartReceived();
    void stopBeforeTheAnswerBegins();
    void followingYieldsToTheUser();
    void scrollingALongConversationShowsTheRightMessages();
    void finishedAnswerIsRenderedInPlace();
    void longAnswersAreLaidOutAwayFromTheView();
    void endingWhileTheAnswerIsLaidOut_data();
    void endingWhileTheAnswerIsLaidOut();
    void screenshots();

private:
    void send(const QString& prompt);
    QelChatMessageWidget* messageAt(int index) const;

    std::unique_ptr<devserver::DevServer> _server;
    std::unique_ptr<QWidget> _window;
    QelChatScreen* _screen = nullptr;
};

void TestQelChatScreen::initTestCase() {
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());
    _server = std::make_unique<devserver::DevServer>();
    _server->streamDelayMs = 0;
    QVERIFY(_server->start() > 0);
}

void TestQelChatScreen::init() {
    _server->clearRequests();
    _server->clearScripts();
    _window = std::make_unique<QWidget>();
    // The conversation column as wide as it was before the list of conversations came beside it.
    _window->resize(900 + QelChatScreen::listWidth, 700);
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new QelGptApp(QelService(QString("user-1"), QString::fromStdString(_server->baseUrl()))));
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    _window->activateWindow();
    QTRY_VERIFY((_screen = _window->findChild<QelChatScreen*>()) && _screen->isLoaded());
}

void TestQelChatScreen::cleanup() {
    _window.reset();
    _screen = nullptr;
}

void TestQelChatScreen::send(const QString& prompt) {
    _screen->controller()->setPlainText(prompt);
    _screen->promptField()->sendButton()->click();
}

QelChatMessageWidget* TestQelChatScreen::messageAt(int index) const {
    return qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(index));
}

void TestQelChatScreen::welcomeUntilTheFirstMessage() {
    auto* welcome = _screen->findChild<QWidget*>("qelChatWelcome");
    QVERIFY(welcome);
    QTRY_VERIFY(welcome->isVisible());
    QVERIFY(!_screen->findChild<QWidget*>("qelChatMessages")->isVisible());
    QCOMPARE(_screen->findChild<QLabel*>("qelChatWelcomeText")->text(), qelTr("chatWelcome"));
    QTRY_VERIFY(_screen->promptField()->input()->hasFocus());
    QelTestSupport::saveScreenshot(_window.get(), "chat_welcome");

    _screen->addMessages({QelChatMessage(QelChatRole::user, "a", true)});
    QVERIFY(!welcome->isVisible());
    QVERIFY(_screen->findChild<QWidget*>("qelChatMessages")->isVisible());
}

void TestQelChatScreen::conversationEndToEnd() {
    _server->script(kPath, script({{piece("Первая часть. "), 0},
                                   {piece("Вторая часть."), 50},
                                   {piece("Итоговый ответ целиком.", "replace"), 800}}));
    send("Расскажи о погоде");
    QCOMPARE(_screen->controller()->toPlainText(), QString());
    QVERIFY(!_screen->isReady());
    QCOMPARE(shown(_screen), QStringList{"user:Расскажи о погоде:in"});

    QTRY_COMPARE(_screen->streamedText(), QString("Первая часть. Вторая часть."));
    QVERIFY(_screen->isStreaming());
    QVERIFY(_screen->findChild<QWidget*>("qelChatProgressBox")->isVisible());
    QVERIFY(!_screen->promptField()->isVisible());
    auto* streamed = _screen->findChild<QelChatMessageWidget*>("qelStreamedMessage");
    QVERIFY(streamed);
    QCOMPARE(streamed->text(), QString("Первая часть. Вторая часть."));
    QVERIFY(!streamed->copyButton());

    QTRY_VERIFY(_screen->isReady());
    QCOMPARE(shown(_screen),
             (QStringList{"user:Расскажи о погоде:in", "assistant:Итоговый ответ целиком.:in"}));
    QCOMPARE(_screen->streamedText(), QString());
    QVERIFY(!_screen->findChild<QelChatMessageWidget*>("qelStreamedMessage"));
    QCOMPARE(_screen->messageColumn()->count(), 2);
    QCOMPARE(messageAt(1)->text(), QString("Итоговый ответ целиком."));
    QTRY_VERIFY(_screen->promptField()->input()->hasFocus());
    QCOMPARE(_screen->controller()->toPlainText(), QString());

    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].header("api_key"), std::string("user-1"));

    // The next exchange comes from the stand-in answer and shows the conversation.
    send("А завтра?\nИ послезавтра?");
    QTRY_VERIFY(_screen->isReady());
    QCOMPARE(_screen->messages()->messages().size(), 4);
    QVERIFY(_screen->messages()->message(3).text().contains("Сообщений в контексте: 3"));
}

// Pictures for people to look at, apart from the behaviour tests: each is taken once the view
// has settled at the end of what it shows.
void TestQelChatScreen::screenshots() {
    QScrollBar* bar = _screen->findChild<QScrollArea*>("qelChatMessages")->verticalScrollBar();
    const auto settledAtTheEnd = [&] {
        return !_screen->isScrolling() && bar->value() == bar->maximum();
    };
    _server->script(kPath, script({{piece("Первая часть. "), 0},
                                   {piece("Вторая часть."), 50},
                                   {piece("Итоговый ответ целиком.", "replace"), 0, true}}));
    send("Расскажи о погоде");
    QTRY_COMPARE(_screen->streamedText(), QString("Первая часть. Вторая часть."));
    QTRY_VERIFY(settledAtTheEnd());
    QelTestSupport::saveScreenshot(_window.get(), "chat_streaming");
    _server->release();

    QTRY_VERIFY(_screen->isReady());
    send("А завтра?\nИ послезавтра?"); // the stand-in's own answer
    QTRY_VERIFY(_screen->isReady());
    // The answer rendered in place of its streamed view, and scrolled to.
    QTRY_VERIFY(!_screen->findChild<QelChatMessageWidget*>("qelStreamedMessage") && messageAt(3) &&
                settledAtTheEnd());
    QelTestSupport::saveScreenshot(_window.get(), "chat_conversation");
}

void TestQelChatScreen::onlyMessagesInContextAreSent() {
    _screen->addMessages({QelChatMessage(QelChatRole::user, "один", true),
                          QelChatMessage(QelChatRole::bot, "два", true),
                          QelChatMessage(QelChatRole::user, "три", true)});
    auto* toggle = messageAt(1)->findChild<QPushButton*>("qelToggleContext");
    QCOMPARE(toggle->text(), qelTr("msg.inContext"));
    toggle->click();
    QCOMPARE(toggle->text(), qelTr("msg.notInContext"));
    QVERIFY(!_screen->messages()->message(1).inContext());

    _server->script(kPath, script({{piece("ok"), 0}}));
    send("четыре");
    QTRY_VERIFY(_screen->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(sentMessages(requests[0]).dump(),
             nlohmann::json::parse(R"([{"role":"user","content":"один"},)"
                                   R"({"role":"user","content":"три"},)"
                                   R"({"role":"user","content":"четыре"}])")
                 .dump());
}

void TestQelChatScreen::deleteShiftsPositions() {
    _screen->addMessages({QelChatMessage(QelChatRole::user, "a", true),
                          QelChatMessage(QelChatRole::bot, "b", true),
                          QelChatMessage(QelChatRole::user, "c", true)});
    // Controls made for positions 1 and 2 act on the positions the messages have now.
    auto* toggleOfB = messageAt(1)->findChild<QPushButton*>("qelToggleContext");
    auto* deleteOfC = messageAt(2)->findChild<QToolButton*>("qelDeleteMessage");
    messageAt(0)->findChild<QToolButton*>("qelDeleteMessage")->click();
    QCOMPARE(shown(_screen), (QStringList{"assistant:b:in", "user:c:in"}));
    toggleOfB->click();
    QCOMPARE(shown(_screen), (QStringList{"assistant:b:out", "user:c:in"}));
    deleteOfC->click();
    QCOMPARE(shown(_screen), QStringList{"assistant:b:out"});
    QTRY_COMPARE(_screen->messageColumn()->count(), 1);
    QCOMPARE(messageAt(0)->text(), QString("b"));
}

void TestQelChatScreen::emptyPromptShowsTheDialog() {
    send("");
    QWidget* card = QelLauncher::topmost(_window.get());
    QVERIFY(card);
    auto* text = card->findChild<QLabel*>("qelPromptEmptyText");
    QVERIFY(text);
    QCOMPARE(text->text(), qelTr("app.promptMessageEmpty"));
    QVERIFY(_screen->isReady());
    QVERIFY(_screen->messages()->messages().isEmpty());
    QelLauncher::closeTopmost(_window.get());

    // The next prompt is the stand-in's first request: the empty one was never sent.
    _server->script(kPath, script({{piece("ok"), 0}}));
    send("вопрос");
    QTRY_VERIFY(_screen->isReady());
    QCOMPARE(shown(_screen), (QStringList{"user:вопрос:in", "assistant:ok:in"}));
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(sentMessages(requests[0]).size(), size_t(1));
}

void TestQelChatScreen::promptOfBlanksIsSentUnchanged() {
    _server->script(kPath, script({{piece("ok"), 0}}));
    send("  \n ");
    QTRY_VERIFY(_screen->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(sentMessages(requests[0]).back()["content"].get<std::string>(), std::string("  \n "));
    QCOMPARE(_screen->messages()->message(0).text(), QString("  \n "));
}

// Characters that a plain-text export rewrites (no-break spaces, line separators) reach the
// service as typed; only the breaks between the input's lines are sent as "\n".
void TestQelChatScreen::promptIsSentExactlyAsTyped() {
    _server->script(kPath, script({{piece("ok"), 0}}));
    const QString typed = QString::fromUtf8(
        "100\u00a0₽ за\u00a0час\u2028вторая\u2029третья строка");
    QPlainTextEdit* input = _screen->promptField()->input();
    input->setFocus();
    input->insertPlainText(typed);
    const QString expected = QString(typed).replace(QChar::ParagraphSeparator, '\n');
    QVERIFY(expected.contains(QChar::Nbsp) && expected.contains(QChar::LineSeparator));
    _screen->promptField()->sendButton()->click();
    QTRY_VERIFY(_screen->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(
        QString::fromStdString(sentMessages(requests[0]).back()["content"].get<std::string>()),
        expected);
    QCOMPARE(_screen->messages()->message(0).text(), expected);
}

// What an answer that fails or brings nothing leaves in the conversation: a failed request
// stays in context (the reason is worth sending back), a broken stream does not.
void TestQelChatScreen::answerEnds_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("chunks"); // the first at once, the others 20 ms apart
    QTest::addColumn<QStringList>("messages");  // "<any>" stands for a non-empty text

    QTest::newRow("request failure")
        << 503 << QByteArrayList{R"({"error":"down"})"}
        << QStringList{"user:вопрос:in", "assistant:" + qelTr("sorryErrorOccur") + ":in",
                       "assistant:ERROR: down:in"}; // the backend's own reason
    QTest::newRow("stream error")
        << 200
        << QByteArrayList{qelChatPiece("Начало"), qelChatFrame("\xff") + qelChatSeparator(),
                          qelChatPiece(" не дойдёт")}
        << QStringList{"user:вопрос:in", "assistant:Начало:out",
                       "assistant:ERROR: " + qelTr("chatAnswer.notUtf8") + ":out",
                       "assistant:Trace: QelTransportError:out"};
    QTest::newRow("empty stream") << 200 << QByteArrayList{}
                                  << QStringList{"user:вопрос:in", "assistant::in"};
}

void TestQelChatScreen::answerEnds() {
    QFETCH(int, status);
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, messages);

    devserver::ScriptedResponse response;
    response.status = status;
    response.contentType = status == 200 ? "text/event-stream" : "application/json";
    for (const QByteArray& chunk : chunks)
        response.chunks.push_back({chunk.toStdString(), response.chunks.empty() ? 0 : 20});
    const int ended = _server->scriptsEnded();
    _server->script(kPath, response);
    send("вопрос");
    QTRY_VERIFY(_screen->isReady());
    QVERIFY2(mismatch(shown(_screen), messages).isEmpty(),
             qPrintable(mismatch(shown(_screen), messages)));
    QVERIFY(_screen->promptField()->isVisible());
    // Later events of that stream are not received.
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    QVERIFY2(mismatch(shown(_screen), messages).isEmpty(),
             qPrintable(mismatch(shown(_screen), messages)));
}

// Every way an answer can break leaves the same kind of trace: what came, the error, and
// nothing in context that the next prompt would carry (no empty answer after an error).
void TestQelChatScreen::brokenAnswer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("chunks"); // each after a pause of 20 ms
    QTest::addColumn<int>("stallMs");           // silence after the chunks
    QTest::addColumn<bool>("drop");             // the connection closes inside the body
    QTest::addColumn<QStringList>("messages");  // the conversation once the screen is ready
    QTest::addColumn<QStringList>("next");      // "role:content" sent with the next prompt

    const QByteArray start = qelChatPiece("Начало");
    const QByteArray misfit =
        R"({"message":{"role":"assistant","content":"x"}})" + qelChatSeparator();
    const QByteArray later = qelChatPiece(" не дойдёт");
    const QStringList prompt{"user:вопрос:in"};
    const QStringList partial{"user:вопрос:in", "assistant:Начало:out"};
    const QStringList promptOnly{"user:вопрос", "user:ещё"};
    auto error = [](const QString& text, const QString& type) {
        return QStringList{"assistant:ERROR: " + text + ":out",
                           "assistant:Trace: " + type + ":out"};
    };

    QTest::newRow("dropped connection")
        << 200 << QByteArrayList{start, qelChatPiece("дальше").left(12)} << 0 << true
        << partial + error("<any>", "QelTransportError") << promptOnly;
    QTest::newRow("receive time-out") << 200 << QByteArrayList{start} << 3000 << false
                                      << partial + error("<any>", "QelTimeoutError") << promptOnly;
    QTest::newRow("malformed UTF-8")
        << 200 << QByteArrayList{start, qelChatFrame("\xff") + qelChatSeparator(), later} << 0
        << false << partial + error(qelTr("chatAnswer.notUtf8"), "QelTransportError")
        << promptOnly;
    QTest::newRow("body ends inside a character")
        << 200 << QByteArrayList{start, "\xd0"} << 0 << false
        << partial + error(qelTr("chatAnswer.endsInsideCharacter"), "QelTransportError")
        << promptOnly;
    // The answer goes on past a part that does not fit, but with a gap in it is no whole one.
    QTest::newRow("misfit frame")
        << 200 << QByteArrayList{start, misfit, qelChatPiece(" и конец")} << 0 << false
        << prompt + QStringList{"assistant:Начало и конец:out"} +
               error(R"(JSON type error: member "mode" must be string, got null)",
                     "QelJsonTypeError")
        << promptOnly;
    QTest::newRow("HTTP error status")
        << 503 << QByteArrayList{R"({"error":"down"})"} << 0 << false
        << prompt + QStringList{"assistant:" + qelTr("sorryErrorOccur") + ":in",
                                "assistant:ERROR: <any>:in"}
        << QStringList{"user:вопрос", "assistant:" + qelTr("sorryErrorOccur"),
                       "assistant:ERROR: <any>", "user:ещё"};
}

void TestQelChatScreen::brokenAnswer() {
    QFETCH(int, status);
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, stallMs);
    QFETCH(bool, drop);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, next);

    // A screen of its own, with a receive time-out short enough to test a stall.
    _window = std::make_unique<QWidget>();
    _window->resize(900, 700);
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _screen = new QelChatScreen(
        QelGptHttpTimeouts{std::chrono::seconds(5), std::chrono::milliseconds(500)});
    layout->addWidget(new QelServiceData(
        QelService(QString("user-1"), QString::fromStdString(_server->baseUrl())), nullptr,
        _screen));
    _window->show();
    QTRY_VERIFY(_screen->isLoaded());

    devserver::ScriptedResponse response;
    response.status = status;
    response.contentType = status == 200 ? "text/event-stream" : "application/json";
    for (const QByteArray& chunk : chunks)
        response.chunks.push_back({chunk.toStdString(), 20});
    response.stallMsAfterChunks = stallMs;
    response.dropAfterChunks = drop;
    const int ended = _server->scriptsEnded();
    _server->script(kPath, response);
    send("вопрос");
    QTRY_VERIFY_WITH_TIMEOUT(_screen->isReady(), 5000);
    // Nothing more arrives from the answer given up.
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    QVERIFY2(mismatch(shown(_screen), messages).isEmpty(),
             qPrintable(mismatch(shown(_screen), messages)));
    QVERIFY(!_screen->isStreaming());
    QVERIFY(_screen->promptField()->isVisible());

    _server->script(kPath, script({{piece("ok"), 0}}));
    send("ещё");
    QTRY_VERIFY(_screen->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(2));
    auto body = nlohmann::ordered_json::parse(requests[1].body);
    QStringList sent;
    for (const auto& m : body["data"]["messages"])
        sent.append(QString::fromStdString(m["role"].get<std::string>() + ":" +
                                           m["content"].get<std::string>()));
    QVERIFY2(mismatch(sent, next).isEmpty(), qPrintable(mismatch(sent, next)));
    for (auto& m : body["data"]["messages"])
        QCOMPARE(m.size(), size_t(2)); // role and content only
    body["data"]["messages"] = nlohmann::ordered_json::array();
    QCOMPARE(QString::fromStdString(body.dump()),
             QString(R"({"data":{"user":"qel_developer","messages":[],"n":1,)"
                     R"("max_tokens":400},"model":"openai/gpt-3.5-turbo"})"));
}

void TestQelChatScreen::savedSettingsChangeTheNextRequest() {
    auto openSettings = [this]() -> QelChatSettings* {
        _screen->findChild<QToolButton*>("qelChatSettingsButton")->click();
        QWidget* page = QelNavigator::topmost(_window.get());
        if (auto* settings = qobject_cast<QelChatSettings*>(page))
            return settings;
        return page ? page->findChild<QelChatSettings*>() : nullptr;
    };
    QelChatSettings* settings = openSettings();
    QVERIFY(settings);
    QTRY_VERIFY(settings->isVisible());
    settings->findChild<QSlider*>("lengthSlider")->setValue(23);
    QelTestSupport::saveScreenshot(_window.get(), "chat_settings");
    settings->findChild<QPushButton*>("qelChatSettingsSave")->click();
    QTRY_COMPARE(_screen->session()->options().maxTokens(), 240);
    QCOMPARE(_screen->chatClient()->options().maxTokens(), 240);

    // Back leaves the options as they were.
    settings = openSettings();
    QVERIFY(settings);
    QPointer<QelChatSettings> page = settings;
    settings->findChild<QSlider*>("lengthSlider")->setValue(80);
    settings->findChild<QToolButton*>("qelBackButton")->click();
    QTRY_VERIFY(!QelNavigator::topmost(_window.get()));
    // The page goes after its (empty) result has reached the screen: both are posted events,
    // the result first.
    QTRY_VERIFY(!page);
    QCOMPARE(_screen->session()->options().maxTokens(), 240);

    _server->script(kPath, script({{piece("ok"), 0}}));
    send("вопрос");
    QTRY_VERIFY(_screen->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    const auto body = nlohmann::json::parse(requests[0].body);
    QCOMPARE(body["data"]["max_tokens"].get<int>(), 240);
}

void TestQelChatScreen::leavingTheScreenStopsTheAnswer() {
    _server->script(kPath, script({{piece("a"), 0}, {piece("b"), 3000}}));
    send("вопрос");
    QTRY_VERIFY(_screen->isStreaming());
    QPointer<QelGptApi> client = _screen->chatClient();
    auto* stream = client->findChild<QelChatStream*>();
    QVERIFY(stream);
    QSignalSpy streamGone(stream, &QObject::destroyed);
    _window.reset();
    QVERIFY(!client);
    // The stream and its connection go with the screen: nothing is left to deliver to it.
    QCOMPARE(streamGone.size(), 1);
}

void TestQelChatScreen::stopKeepsThePartReceived_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("stop control") << false;
    QTest::newRow("Esc") << true;
}

void TestQelChatScreen::stopKeepsThePartReceived() {
    QFETCH(bool, escape);
    _server->script(kPath, script({{piece("Первая часть. "), 0}, {piece("Вторая."), 5000}}));
    send("вопрос");
    QTRY_COMPARE(_screen->streamedText(), QString("Первая часть. "));
    auto* stop = _screen->findChild<QToolButton*>("qelChatStop");
    QVERIFY(stop && stop->isVisible());
    QCOMPARE(stop->accessibleName(), qelTr("msg.stop"));
    QVERIFY(!stop->toolTip().isEmpty());
    if (!escape)
        QelTestSupport::saveScreenshot(_window.get(), "chat_stop_control");
    if (escape)
        QTest::keyClick(_window.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(stop, Qt::LeftButton);
    // At once: the part so far is the answer, in context, and the field is back.
    QVERIFY(_screen->isReady());
    QVERIFY(!_screen->isStreaming());
    QCOMPARE(shown(_screen), (QStringList{"user:вопрос:in", "assistant:Первая часть. :in"}));
    QTRY_VERIFY(_screen->promptField()->isVisible());
    QVERIFY(!stop->isVisible());

    send("дальше");
    QTRY_VERIFY(_screen->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(2));
    const auto sent = sentMessages(requests[1]);
    QCOMPARE(sent.size(), size_t(3));
    QCOMPARE(sent[1]["role"].get<std::string>(), std::string("assistant"));
    QCOMPARE(sent[1]["content"].get<std::string>(), std::string("Первая часть. "));
}

void TestQelChatScreen::stopBeforeTheAnswerBegins() {
    devserver::ScriptedResponse slow = script({{piece("поздно"), 0}});
    slow.headerDelayMs = 600;
    const int ended = _server->scriptsEnded();
    _server->script(kPath, slow);
    send("вопрос");
    QTRY_COMPARE(_server->requestsTo(kPath).size(), size_t(1));
    _screen->stop();
    QVERIFY(_screen->isReady());
    QCOMPARE(shown(_screen), QStringList{"user:вопрос:in"});
    // The answer that would begin later is not shown.
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    QVERIFY(!_screen->isStreaming());
    QCOMPARE(shown(_screen), QStringList{"user:вопрос:in"});
}

// Only the messages in view have widgets; scrolling to the top and back, and into the middle,
// shows the messages that belong there, in order, each where the list says it is.
void TestQelChatScreen::scrollingALongConversationShowsTheRightMessages() {
    QList<QelChatMessage> messages;
    for (int i = 0; i < 1000; ++i)
        messages.append(QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user,
                                       QString("Сообщение %1. ").arg(i) +
                                           QString("Строка текста. ").repeated(i % 37),
                                       i % 3 != 0));
    _screen->addMessages(messages);
    auto* scroll = _screen->findChild<QScrollArea*>("qelChatMessages");
    QScrollBar* bar = scroll->verticalScrollBar();
    QelMessageColumn* column = _screen->messageColumn();
    QTRY_VERIFY(!_screen->isScrolling());
    QTRY_COMPARE(bar->value(), bar->maximum());

    // The messages in view, checked against the conversation; returns the first and last.
    auto check = [&](const char* where) -> std::pair<int, int> {
        QApplication::processEvents();
        const int top = bar->value();
        const int bottom = top + scroll->viewport()->height();
        int first = -1, last = -1;
        for (int i = 0; i < column->count(); ++i) {
            const int itemTop = column->itemTop(i);
            const int itemBottom =
                i + 1 < column->count() ? column->itemTop(i + 1) : column->height();
            if (itemBottom <= top || itemTop >= bottom)
                continue;
            auto* view = qobject_cast<QelChatMessageWidget*>(column->itemAt(i));
            if (!view)
                return {-2, i}; // a message in view without its widget
            const QelChatMessage& message = _screen->messages()->message(i);
            if (view->text() != message.text() || view->message().role() != message.role() ||
                !view->isVisible() || view->geometry().top() != itemTop)
                return {-3, i};
            auto* toggle = view->findChild<QPushButton*>("qelToggleContext");
            if (toggle->text() !=
                qelTr(message.inContext() ? "msg.inContext" : "msg.notInContext"))
                return {-4, i};
            first = first < 0 ? i : first;
            last = i;
        }
        if (column->widgetCount() >= 40) // not one per message
            return {-5, column->widgetCount()};
        Q_UNUSED(where)
        return {first, last};
    };

    auto atEnd = check("end");
    QCOMPARE(atEnd.second, 999);
    QVERIFY(atEnd.first > 900);
    QVERIFY(column->isAtEnd());
    QelTestSupport::saveScreenshot(_window.get(), "chat_long_end");

    bar->setValue(0);
    auto atTop = check("top");
    QCOMPARE(atTop.first, 0);
    QVERIFY(atTop.second > 0 && atTop.second < 50);
    QVERIFY(!column->isAtEnd());
    QelTestSupport::saveScreenshot(_window.get(), "chat_long_top");

    bar->setValue(column->itemTop(500));
    auto middle = check("middle");
    QCOMPARE(middle.first, 500);

    bar->setValue(bar->maximum());
    QCOMPARE(check("end again"), atEnd);

    // Actions on a reused view act on the message it shows now.
    auto* view = qobject_cast<QelChatMessageWidget*>(column->itemAt(999));
    QVERIFY(view);
    view->findChild<QToolButton*>("qelDeleteMessage")->click();
    QCOMPARE(_screen->messages()->messages().size(), 999);
    QVERIFY(_screen->messages()->messages().last().text().startsWith("Сообщение 998."));
    bar->setValue(bar->maximum());
    QCOMPARE(check("after delete").second, 998);
}

// While an answer streams, the view follows the end only while the user is there.
void TestQelChatScreen::followingYieldsToTheUser() {
    std::vector<devserver::ScriptedChunk> chunks;
    const std::string line = "Строка длинного ответа, которая занимает место на экране.\n\n";
    // A screenful at once, then a piece every 400 ms: the view settles between pieces.
    for (int i = 0; i < 40; ++i)
        chunks.push_back({piece(line + line), i < 20 ? 0 : 400});
    _server->script(kPath, script(chunks));
    send("длинный ответ");
    QScrollBar* bar = _screen->findChild<QScrollArea*>("qelChatMessages")->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum() && !_screen->isScrolling());
    QVERIFY(_screen->isFollowingTheEnd());
    QVERIFY(!_screen->toEndButton()->isVisible());

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QTRY_VERIFY(!_screen->isFollowingTheEnd());
    QVERIFY(_screen->toEndButton()->isVisible());
    QCOMPARE(_screen->toEndButton()->accessibleName(), qelTr("msg.toEnd"));
    QelTestSupport::saveScreenshot(_window.get(), "chat_to_end_button");
    const int kept = bar->value();
    const int length = int(_screen->streamedText().size());
    // QTRY looks every 50 ms: a scroll after the piece would still wait out its 100 ms delay.
    QTRY_VERIFY(_screen->streamedText().size() > length + qsizetype(line.size()));
    QVERIFY(!_screen->isScrolling());
    QCOMPARE(bar->value(), kept);

    QTest::mouseClick(_screen->toEndButton(), Qt::LeftButton);
    QVERIFY(_screen->isFollowingTheEnd());
    QVERIFY(!_screen->toEndButton()->isVisible());
    QTRY_VERIFY(bar->value() == bar->maximum() && !_screen->isScrolling());

    // Scrolling back to the end by hand follows again too.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QTRY_VERIFY(!_screen->isFollowingTheEnd());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QTRY_VERIFY(_screen->isFollowingTheEnd());
    QVERIFY(!_screen->toEndButton()->isVisible());
    _screen->stop();
}

// The streamed answer is plain text; once it ends it is rendered as Markdown in its place:
// the part of the conversation in view does not move, and the list's heights stay exact.
void TestQelChatScreen::finishedAnswerIsRenderedInPlace() {
    std::vector<devserver::ScriptedChunk> chunks;
    chunks.push_back({piece("## Итог\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                            "```\nкод\n```\n\n"),
                      0});
    for (int i = 0; i < 40; ++i)
        chunks.push_back({piece("Абзац ответа с **выделением** и [ссылкой](https://example.org). "
                                "Длинный, чтобы ответ раскладывался в стороне от окна: "
                                "его разметка готовится в другом потоке.\n\n"),
                          i < 30 ? 0 : 200});
    _server->script(kPath, script(chunks));
    send("ответ с разметкой");
    QScrollBar* bar = _screen->findChild<QScrollArea*>("qelChatMessages")->verticalScrollBar();
    QTRY_VERIFY(_screen->streamedText().count("Абзац") >= 30 && bar->maximum() > 0);
    QVERIFY(_screen->streamedText().size() > 4000); // long enough to be laid out apart
    auto* streamed = _screen->findChild<QelChatMessageWidget*>("qelStreamedMessage");
    QVERIFY(streamed && !streamed->markdownView()); // plain while it streams
    const int answerTop = _screen->messageColumn()->itemTop(1);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QTRY_VERIFY(!_screen->isFollowingTheEnd());
    QApplication::processEvents();
    const int kept = bar->value();

    _screen->stop();
    // In the conversation at once; rendered in its place once laid out.
    QCOMPARE(_screen->messages()->messages().size(), 2);
    QTRY_VERIFY(messageAt(1) && messageAt(1)->markdownView());
    QApplication::processEvents();
    QTRY_VERIFY(!_screen->findChild<QelChatMessageWidget*>("qelStreamedMessage"));
    QCOMPARE(bar->value(), kept);
    QCOMPARE(_screen->messageColumn()->itemTop(1), answerTop);
    auto* answer = messageAt(1);
    QCOMPARE(answer->text(), _screen->messages()->message(1).text());
    QCOMPARE(answer->geometry().top(), answerTop);
    QCOMPARE(answer->height(), answer->heightForWidth(answer->width()));
    QCOMPARE(answer->markdownView()->answer()->codeFrames().size(), 1);
    QelTestSupport::saveScreenshot(_window.get(), "chat_markdown_in_chat");
}

// Long answers are laid out on a worker thread: scrolling back to one and changing the width
// do not lay one out here. Each is shown once ready, at its exact height, and the message at
// the top of the view stays there meanwhile.
void TestQelChatScreen::longAnswersAreLaidOutAwayFromTheView() {
    QString answer;
    for (int i = 0; answer.size() < 20000; ++i)
        answer += QString("## Раздел %1\n\nТекст с **выделением** и `кодом`, и ещё текст, "
                          "чтобы строка переносилась.\n\n```\nкод %1\n```\n\n")
                      .arg(i);
    QList<QelChatMessage> messages;
    for (int i = 0; i < 200; ++i)
        messages.append(
            i % 2
                ? QelChatMessage(
                      QelChatRole::bot,
                      i % 10 == 1 ? answer + QString::number(i) : QString("Ответ %1").arg(i), true)
                : QelChatMessage(QelChatRole::user, QString("Вопрос %1").arg(i), true));
    _screen->addMessages(messages);
    auto* cache = _screen->findChild<QelLayoutCache*>();
    QVERIFY(cache);
    QScrollBar* bar = _screen->findChild<QScrollArea*>("qelChatMessages")->verticalScrollBar();
    QelMessageColumn* column = _screen->messageColumn();
    QTRY_VERIFY(!_screen->isScrolling() && bar->value() == bar->maximum());
    // Every message in view shows its whole text, laid out at its width, at its height.
    QString unsettled; // why not, for the failure message
    // No events are handled here: QTRY asks twice in a row and must get the same answer.
    auto settled = [&] {
        const int bottom = bar->value() + column->parentWidget()->height();
        for (int i = std::max(0, column->topIndex()); i < column->count(); ++i) {
            if (column->itemTop(i) >= bottom)
                break;
            QelChatMessageWidget* view = messageAt(i);
            if (!view || view->height() != view->heightForWidth(view->width())) {
                unsettled = QString("message %1: %2 high, %3 wanted")
                                .arg(i)
                                .arg(view ? view->height() : -1)
                                .arg(view ? view->heightForWidth(view->width()) : -1);
                return false;
            }
            QelMarkdownView* text = view->findChild<QelMarkdownView*>("qelChatMessageText");
            if (text->isPending() || int(text->answer()->textWidth()) != text->width() ||
                text->answer()->isEmpty()) {
                unsettled = QString("message %1: pending %2, laid out at %3 for %4")
                                .arg(i)
                                .arg(text->isPending())
                                .arg(text->answer()->textWidth())
                                .arg(text->width());
                return false;
            }
        }
        return true;
    };
    // Answers of 20,000 characters laid out one after another on a loaded machine.
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(unsettled), 30000);

    bar->setValue(column->itemTop(101));
    QCOMPARE(column->topIndex(), 101);
    // Answers of 20,000 characters laid out one after another on a loaded machine.
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(unsettled), 30000);
    QCOMPARE(bar->value(), column->itemTop(101));
    QelMarkdownView* shown = messageAt(101)->markdownView();
    QVERIFY(shown);
    QCOMPARE(shown->markdown(), messages[101].text());
    const int before = int(shown->answer()->textWidth());

    // Narrower: the answer in view keeps its layout until the one for the new width is ready.
    _window->resize(600, 700);
    QCOMPARE(int(shown->answer()->textWidth()), before);
    QVERIFY(shown->width() != before);
    QVERIFY(cache->isPreparing(shown->markdown(), QelLayoutCache::Mode::answer, shown->font(),
                               shown->width()) ||
            cache->isReady(shown->markdown(), QelLayoutCache::Mode::answer, shown->font(),
                           shown->width()));
    // Answers of 20,000 characters laid out one after another on a loaded machine.
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(unsettled), 30000);
    QCOMPARE(messageAt(101)->markdownView(), shown);
    QCOMPARE(column->topIndex(), 101);
    QCOMPARE(bar->value(), column->itemTop(101));
    QVERIFY(cache->bytes() <= cache->maxBytes());
}

// An ending that comes while a finished long answer is laid out on the worker (the pool held,
// as on a busy machine): the answer is kept once, and its rendered view lands in its own
// conversation or nowhere.
void TestQelChatScreen::endingWhileTheAnswerIsLaidOut_data() {
    QTest::addColumn<QString>("ending");
    for (const char* ending : {"stop", "conversation switched", "screen left"})
        QTest::newRow(ending) << QString(ending);
}

void TestQelChatScreen::endingWhileTheAnswerIsLaidOut() {
    QFETCH(QString, ending);
    QString answer;
    for (int i = 0; answer.size() < 20000; ++i)
        answer += QString("## Раздел %1\n\nТекст с **выделением**, чтобы строка переносилась.\n\n")
                      .arg(i);
    std::vector<devserver::ScriptedChunk> chunks;
    for (qsizetype at = 0; at < answer.size(); at += 2000)
        chunks.push_back({piece(answer.mid(at, 2000).toStdString()), 0});
    _server->script(kPath, script(chunks));
    auto* cache = _screen->findChild<QelLayoutCache*>();
    QVERIFY(cache);
    const int documents = cache->documentCount();

    QThreadPool* pool = QThreadPool::globalInstance();
    const int workers = pool->maxThreadCount();
    QSemaphore go;
    for (int i = 0; i < workers; ++i)
        pool->start([&go] { go.acquire(); });
    auto openPool = qScopeGuard([&] { go.release(workers); });

    QSignalSpy answered(_screen->session(), &QelChatSession::answered);
    send("вопрос");
    QTRY_COMPARE(answered.size(), 1);
    // The streamed view stands in while the rendered one is laid out.
    QVERIFY(_screen->findChild<QelChatMessageWidget*>("qelStreamedMessage"));
    openPool.dismiss();
    if (ending == "stop") {
        _screen->stop();
    } else if (ending == "conversation switched") {
        _screen->newConversation();
    } else {
        // Leaving waits for the layout under way (the cache deletes its document once done),
        // so the pool is let go first; the layout is still under way as the screen goes.
        go.release(workers);
        _window.reset();
    }
    if (_window)
        go.release(workers);
    QTRY_COMPARE(pool->activeThreadCount(), 0);
    QCoreApplication::processEvents(); // the laid out answer is handed over
    if (!_window)
        return; // nothing was left to show it, and nothing broke
    QTRY_VERIFY(cache->documentCount() > documents);

    QCOMPARE(answered.size(), 1);
    if (ending == "conversation switched") {
        QVERIFY(_screen->messages()->messages().isEmpty());
        QCOMPARE(_screen->messageColumn()->count(), 0);
        return;
    }
    QCOMPARE(shown(_screen), (QStringList{"user:вопрос:in", "assistant:" + answer + ":in"}));
    QTRY_VERIFY(!_screen->findChild<QelChatMessageWidget*>("qelStreamedMessage"));
    QCOMPARE(_screen->messageColumn()->count(), 2);
    QCOMPARE(messageAt(1)->text(), answer);
}

QTEST_MAIN(TestQelChatScreen)
#include "tst_qel_chat_screen.moc"
