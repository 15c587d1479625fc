/*
 * Decides at start whether the program opens a console of its own and points the standard streams
 * at it, reaching the system only through the calls it is given.
 */
#include "host/win32/debug_console.h"

#include <windows.h>

#include <io.h>

#include <iostream>

ConsoleCalls ConsoleCalls::system() {
    ConsoleCalls calls;
    calls.attachParentConsole = [] { return AttachConsole(ATTACH_PARENT_PROCESS) != 0; };
    calls.debuggerPresent = [] { return IsDebuggerPresent() != 0; };
    calls.allocConsole = [] { return AllocConsole() != 0; };
    calls.reopenOnConsole = [](FILE* stream) {
        FILE* reopened = nullptr;
        return freopen_s(&reopened, "CONOUT$", "w", stream) == 0;
    };
    calls.duplicateDescriptor = [](int from, int to) { _dup2(from, to); };
    calls.syncStandardStreams = [] { std::ios::sync_with_stdio(); };
    return calls;
}

void DebugConsole::attachAtStart(const ConsoleCalls& calls,
                                 const std::function<void()>& resyncEngine) {
    // A parent console ends the decision at once; the debugger is asked about only when attaching
    // failed.
    if (!calls.attachParentConsole() && calls.debuggerPresent())
        attach(calls, resyncEngine);
}

void DebugConsole::attach(const ConsoleCalls& calls, const std::function<void()>& resyncEngine) {
    if (!calls.allocConsole())
        return;
    if (!calls.reopenOnConsole(stdout))
        calls.duplicateDescriptor(_fileno(stdout), 1);
    // The fallback for standard error copies stdout's descriptor, so stdout has to be dealt with
    // first.
    if (!calls.reopenOnConsole(stderr))
        calls.duplicateDescriptor(_fileno(stdout), 2);
    calls.syncStandardStreams();
    // Last, so that the engine sees the descriptors and C++ streams in their new state.
    resyncEngine();
}
