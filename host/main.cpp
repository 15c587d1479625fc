#include "host/app_module.h"
#include "host/host_window.h"
#include "host/quit_after_first_paint.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// The program's own arguments without its path, copied before QApplication takes its options
// (-style, -qwindowgeometry, ...) out of argv.
QStringList programArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QtMessageHandler previousMessageHandler = nullptr;

// Qt ends the process with a fatal message when it cannot reach the window system (no
// display); the program then ends with status 1 and says why.
void windowSystemMessage(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Tarvo: the window cannot be created: %s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(1);
    }
    previousMessageHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[]) {
    const QStringList arguments = programArguments(argc, argv);

    previousMessageHandler = qInstallMessageHandler(windowSystemMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousMessageHandler);
    QApplication::setApplicationName(QStringLiteral("Tarvo"));
    // Ties the window to its desktop entry (the Wayland app id; the icon in docks and panels).
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.tarvo.Tarvo"));

    HostWindow window;

    AppModule module;
    const TarvoModuleMain entry = module.load(AppModule::defaultPath());
    if (!entry) {
        std::fprintf(stderr, "Tarvo: cannot load the application module: %s\n",
                     qPrintable(module.errorString()));
        return 1;
    }

    TarvoHost host;
    host.window = &window;
    host.arguments = arguments;
    bool failed = false;
    host.firstScreenShown = [&window] { window.show(); };
    host.startFailed = [&window, &failed](const QString& reason) {
        failed = true;
        window.showStartFailure(reason);
    };
    app.setQuitOnLastWindowClosed(true);
    if (qEnvironmentVariableIsSet("TARVO_EXIT_AFTER_FIRST_FRAME"))
        new QuitAfterFirstPaint(&window);
    entry(&host);
    const int status = app.exec();
    return failed ? 1 : status;
}
