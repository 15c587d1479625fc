/*
 * Runs the program from console set-up to exit status: COM is opened, the window creates the
 * engine's view, and the loop passed in runs while both exist.
 */
#include "host/win32/host_main.h"

#include "host/win32/command_line.h"
#include "host/win32/engine_window.h"

#include <objbase.h>

int HostMain::run(UiEngine& engine, const ConsoleCalls& console, const MessageBoxCalls& boxes,
                  const MessageLoop& loop) {
    DebugConsole::attachAtStart(console, [&engine] { engine.resyncOutputStreams(); });

    // The engine, its plug-ins and the window all live on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project = EngineProject::fromFolder(kProjectFolder);
    project.entryArguments = CommandLine::arguments();

    int status = 0;
    {
        EngineWindow window(engine, std::move(project));
        // Logical units: on a 144 DPI monitor this is 1920 x 1080 at (15, 15).
        if (!window.create(kTitle, {10, 10}, {1280, 720})) {
            if (const std::wstring reason = engine.startFailure(); !reason.empty())
                StartFailure::report(boxes, kTitle, reason);
            return 1;
        }
        // Set only after creation worked, so that tearing down a failed window posts no quit
        // message.
        window.setQuitOnClose(true);
        status = loop();
    }
    // After the window: the engine's view is gone before the apartment closes.
    CoUninitialize();
    return status;
}

int HostMain::runMessageLoop() {
    MSG message{};
    BOOL received;
    // GetMessageW returns 0 for the quit message and -1 for an error; a plain truth test would
    // keep looping on -1.
    while ((received = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return received == 0 ? static_cast<int>(message.wParam) : 1;
}
