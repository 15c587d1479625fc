/*
 * Reports a start failure twice: as a UTF-8 line on standard error, then in a message box opened
 * through a replaceable call.
 */
#include "host/win32/start_failure.h"

#include "host/win32/command_line.h"

#include <cstdio>

MessageBoxCalls MessageBoxCalls::system() {
    MessageBoxCalls calls;
    calls.show = [](HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
        return MessageBoxW(owner, text, caption, type);
    };
    return calls;
}

void StartFailure::report(const MessageBoxCalls& calls, const std::wstring& caption,
                          const std::wstring& reason) {
    // For a console that the program attached to, and for logs of it.
    std::fprintf(stderr, "%s: %s\n", CommandLine::utf8FromUtf16(caption.c_str()).c_str(),
                 CommandLine::utf8FromUtf16(reason.c_str()).c_str());
    // Flushed before the box opens, because MessageBoxW does not return until the user closes it.
    std::fflush(stderr);
    calls.show(nullptr, reason.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
