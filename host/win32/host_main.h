#pragma once

#include "host/win32/debug_console.h"
#include "host/win32/start_failure.h"
#include "host/win32/ui_engine.h"

#include <functional>

// The program's run on Windows: console, COM apartment, main window with the engine, message
// loop. The loop is the engine's (Qt's event loop pumps the thread's messages); tests use
// runMessageLoop.
class HostMain {
public:
    using MessageLoop = std::function<int()>;

    // The exit status: 1 when the window or the engine's view cannot be created (with a
    // message box when the engine says why), else the loop's result (0 after the window was
    // closed).
    static int run(UiEngine& engine, const ConsoleCalls& console, const MessageBoxCalls& boxes,
                   const MessageLoop& loop);
    // Gets, translates and dispatches the thread's messages until the quit message.
    static int runMessageLoop();

    static constexpr const wchar_t* kTitle = L"Tarvo";
    static constexpr const wchar_t* kProjectFolder = L"data";
};
