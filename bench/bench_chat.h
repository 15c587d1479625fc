// What the chat benchmarks share: a chat backend whose stream the benchmark writes piece by
// piece, and a chat screen in a window talking to it.
#pragma once

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_stream_text.h"
#include "tests/support/qel_chat_frame.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

// Handles the events of a change and those they post in turn.
inline void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Waits until the condition holds, asleep in the event loop until an event comes: waking
// every millisecond to look would itself cost more of the GUI thread's time than the work
// measured. A slow heartbeat sees a condition that changes without an event of this thread.
template <typename Condition> void waitUntil(Condition condition) {
    QDeadlineTimer deadline(180000);
    QTimer heartbeat;
    heartbeat.start(20);
    while (!condition()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "%s: timed out waiting\n",
                         qPrintable(QCoreApplication::applicationName()));
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settle();
}

// The chat backend of the benchmark: answers the one chat request with a chunked stream whose
// chunks the benchmark writes when it wants.
class Backend : public QObject {
public:
    Backend() {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    bool answering() const { return _socket != nullptr; }
    void send(const QByteArray& bytes) {
        _socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        _socket->flush();
    }
    // Ends the answer; the next request is answered anew.
    void finish() {
        _socket->write("0\r\n\r\n");
        _socket->flush();
        _socket = nullptr;
        _request.clear();
    }

private:
    void _read(QTcpSocket* socket) {
        _request += socket->readAll();
        const qsizetype end = _request.indexOf("\r\n\r\n");
        if (end < 0 || _socket)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : _request.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (_request.size() < end + 4 + length)
            return;
        _socket = socket;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n");
        socket->flush();
    }

    QTcpServer _server;
    QTcpSocket* _socket = nullptr;
    QByteArray _request;
};

// A chat screen under its holder in a window, with the given conversation.
struct Chat {
    std::unique_ptr<Backend> backend = std::make_unique<Backend>();
    std::unique_ptr<QWidget> window;
    QelChatScreen* screen = nullptr;

    explicit Chat(const QList<QelChatMessage>& messages = {},
                  const QString& account = QStringLiteral("bench"))
        : window(std::make_unique<QWidget>()) {
        // The conversation column as wide as before the list of conversations came beside it.
        window->resize(900 + QelChatScreen::listWidth, 700);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(
            new QelGptApp(QelService(QStringLiteral("bench"), backend->url(), account)));
        window->show();
        waitUntil([&] {
            return (screen = window->findChild<QelChatScreen*>()) && screen->isLoaded() &&
                   screen->promptField();
        });
        if (!messages.isEmpty())
            screen->addMessages(messages);
        waitUntil([&] { return !screen->isScrolling(); });
    }

    QScrollBar* bar() const {
        return screen->findChild<QScrollArea*>("qelChatMessages")->verticalScrollBar();
    }

    // Sends a prompt; the answer starts as `answer`, set at once.
    QelStreamText* startAnswer(const QString& answer) {
        screen->controller()->setPlainText(QStringLiteral("вопрос"));
        screen->promptField()->sendButton()->click();
        waitUntil([&] { return backend->answering(); });
        backend->send(qelChatPiece(answer, "replace"));
        waitUntil([&] { return screen->streamedText().size() == answer.size(); });
        auto* text = screen->findChild<QelChatMessageWidget*>("qelStreamedMessage")
                         ->findChild<QelStreamText*>();
        waitUntil([&] { return !text->hasPendingText() && !screen->isScrolling(); });
        return text;
    }
};

inline int& offscreen(int& argc) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
}

// The application of a chat benchmark: offscreen, in the program's look and texts, its own
// logs off.
struct BenchApp {
    QTemporaryDir history;
    QApplication app;
    BenchApp(int& argc, char** argv, const char* name) : app(offscreen(argc), argv) {
        app.setApplicationName(QString::fromLatin1(name));
        QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
        // Conversations are kept in a folder of the run's own, never the user's.
        if (qEnvironmentVariableIsEmpty("TARVO_HISTORY_DIR"))
            qputenv("TARVO_HISTORY_DIR", history.path().toUtf8());
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }
};

// The median of each benchmark's repetitions (the machine's noise hits single runs), by
// "name/argument": its CPU time, or for the benchmarks named the time they set themselves.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    explicit MedianCollector(std::set<std::string> setByHand = {})
        : _setByHand(std::move(setByHand)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[run.run_name.function_name + "/" + run.run_name.args] =
                    _setByHand.count(run.run_name.function_name) ? run.GetAdjustedRealTime()
                                                                 : run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;

private:
    std::set<std::string> _setByHand;
};
