#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The system call behind the start-failure message; tests replace it.
struct MessageBoxCalls {
    // MessageBoxW: owner, text, caption, type; the button pressed.
    std::function<int(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)> show;

    static MessageBoxCalls system();
};

// Says why the program cannot start. Started from Explorer a GUI program has no console, so
// standard error alone would end it silently: a message box without an owner says it too.
class StartFailure {
public:
    static void report(const MessageBoxCalls& calls, const std::wstring& caption,
                       const std::wstring& reason);
};
