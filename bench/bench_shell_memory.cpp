// Memory of a long conversation in the desktop shell: 1,000 messages (prompts and answers of
// realistic length) on the chat page, offscreen. Reports the process's peak resident memory,
// and its growth over the same shell with an empty conversation.
#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_app/records/qel_chat_message.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/screens/qel_root_app_state.h"
#include "qel_gpt_desktop/desktop_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_secure_store.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Nothing is kept between runs of the benchmark.
class NoSecureStore : public QelSecureStore {
public:
    // Finding nothing at read and reporting false from write means no session can come from
    // storage, so the shell starts signed out.
    QCoro::Task<std::optional<QByteArray>> read(const QString&) override {
        co_return std::nullopt;
    }
    QCoro::Task<bool> write(const QString&, const QByteArray&) override { co_return false; }
    QCoro::Task<> remove(const QString&) override { co_return; }
};

// On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It is the high-water mark of the
// whole process and does not fall when memory is freed, so a baseline must be read before the load
// it is compared with.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Even indexes become user prompts and odd ones bot answers, so 1000 gives 500 of each. Appending
// the index builds a new string per message; without it the messages could share one implicitly
// shared QString buffer and the memory figure would come out too low.
QList<QelChatMessage> conversation(int count) {
    const QString prompt = QStringLiteral("Объясни, пожалуйста, как работает эта часть кода и "
                                          "что в ней можно улучшить? ");
    QString answer;
    for (int i = 0; i < 8; ++i)
        answer += QStringLiteral("Этот фрагмент читает данные, проверяет их и передаёт дальше; "
                                 "его можно упростить, вынеся проверку в отдельную функцию. ");
    QList<QelChatMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(
            i % 2 ? QelChatMessage(QelChatRole::bot, answer + QString::number(i), true)
                  : QelChatMessage(QelChatRole::user, prompt + QString::number(i), true));
    return messages;
}

const char* kServiceAnswer = R"({"api_key":"k","balance":150.0,"created_at":"2025-01-01",
"expire_at":"2030-01-01T00:00:00Z","rate":{"uid":"r","name":"Про","price":990.0,
"currency":"руб","duration":30,"models":{}}})";

// These carry the measurements out of the benchmark function to main, which prints them once the
// run is over.
double g_emptyPeak = 0;
double g_fullPeak = 0;
double g_addSeconds = 0;

void BM_ShellWith1000Messages(benchmark::State& state) {
    devserver::DevServer server;
    server.start();
    for (auto _ : state) {
        devserver::ScriptedResponse service;
        service.chunks = {{kServiceAnswer, 0}};
        // The answer is scripted before the shell exists, so it is in place for the first request
        // to this path.
        server.script("/user/service", service);
        QWidget window;
        window.resize(1280, 720);
        auto* shell = new QelDesktopApp(QString::fromStdString(server.baseUrl()), &window);
        // No layout is set on the window here, so the shell is given its size explicitly.
        shell->resize(window.size());
        window.show();
        // Nobody is signed in here, so the chat page asks for a key: give it one, as its form
        // would.
        QelGptApp* page = nullptr;
        // The page appears through the event loop, so the wait uses qWait, which keeps processing
        // events; a plain sleep would stall the shell. It polls at 20 ms steps for up to 10
        // seconds.
        QDeadlineTimer pageDeadline(10000);
        while (!(page = shell->findChild<QelGptApp*>()) && !pageDeadline.hasExpired())
            QTest::qWait(20);
        if (!page) {
            state.SkipWithError("the shell did not show the chat page");
            return;
        }
        page->state()->setAppService(QStringLiteral("bench-key"),
                                     QString::fromStdString(server.baseUrl()));
        QelChatScreen* chat = nullptr;
        QDeadlineTimer deadline(10000);
        // Finding the chat screen is not enough: it must also report itself loaded, or the
        // baseline would miss part of the page's own memory.
        while (!((chat = shell->findChild<QelChatScreen*>()) && chat->isLoaded())) {
            if (deadline.hasExpired()) {
                state.SkipWithError("the shell did not show the chat page");
                return;
            }
            QTest::qWait(20);
        }
        // Lets pending layout and painting settle, so their cost falls into the baseline and not
        // into the growth.
        QTest::qWait(200);
        g_emptyPeak = peakMiB();

        QElapsedTimer timer;
        timer.start();
        chat->addMessages(conversation(1000));
        QTest::qWait(600); // the scroll to the end and the layout of what shows
        // The time includes the fixed 600 ms wait above: messages added in 0.15 s read as about
        // 0.75 s.
        g_addSeconds = timer.elapsed() / 1000.0;
        g_fullPeak = peakMiB();
    }
    state.counters["peak_MiB"] = g_fullPeak;
}
// One iteration is required: the peak never falls, so a second round would take the first round's
// full peak as its empty baseline.
BENCHMARK(BM_ShellWith1000Messages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, because the platform plugin is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    QelSettings::setInstance(QelSettings::load(QelSettings::defaultPath()));
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QelTheme::apply();
    // The store is replaced before init, so that initialisation does not start with another one.
    QelFirebaseApp::instance().setSecureStore(std::make_shared<NoSecureStore>());
    QCoro::waitFor(QelFirebaseApp::instance().init());
    QelAppAuth::instance().init();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("Peak memory: %.1f MiB with an empty conversation, %.1f MiB with 1,000 messages "
                "(added and shown in %.2f s)\n",
                g_emptyPeak, g_fullPeak, g_addSeconds);
    // Converts MiB to decimal MB: 200 MiB is printed as 209.7 MB.
    std::printf("RESULT 1000-message conversation peak memory: %.1f MB\n", g_fullPeak * 1.048576);
    std::printf("RESULT 1000-message conversation peak memory vs the shell with an empty chat: "
                "%.2f (goal <= 1.5)\n",
                g_fullPeak / g_emptyPeak);
    return 0;
}
