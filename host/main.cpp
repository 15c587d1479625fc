#include "host/host_window.h"
#include "host/quit_after_first_paint.h"
#include "qel_gpt_desktop/module_api.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>

#include <cstdio>

namespace {

// data/libapp.so beside the program (data\app.dll on Windows).
QString modulePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/app"));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo"));
    // Ties the window to its desktop entry (the Wayland app id; the icon in docks and panels).
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.tarvo.Tarvo"));

    HostWindow window;

    QLibrary module(modulePath());
    module.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    auto entry = reinterpret_cast<TarvoModuleMain>(module.resolve(kTarvoModuleEntry));
    if (!entry) {
        std::fprintf(stderr, "Tarvo: cannot load the application module: %s\n",
                     qPrintable(module.errorString()));
        return 1;
    }

    TarvoHost host;
    host.window = &window;
    // The module sees the arguments without the program path, in order.
    host.arguments = QCoreApplication::arguments().mid(1);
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
