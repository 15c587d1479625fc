#pragma once

#include <cstdio>
#include <functional>

// The system calls behind the console decisions; tests replace them.
struct ConsoleCalls {
    std::function<bool()> attachParentConsole;
    std::function<bool()> debuggerPresent;
    std::function<bool()> allocConsole;
    // Reopens the stream on the console device "CONOUT$" for writing.
    std::function<bool(FILE* stream)> reopenOnConsole;
    std::function<void(int from, int to)> duplicateDescriptor;
    // Lines the C++ stream objects up with the C files again.
    std::function<void()> syncStandardStreams;

    static ConsoleCalls system();
};

// Where the program's console output goes.
class DebugConsole {
public:
    // Started from a command prompt: that console. Started from the desktop under a debugger:
    // a new console. Otherwise none.
    static void attachAtStart(const ConsoleCalls& calls,
                              const std::function<void()>& resyncEngine);
    // Opens a new console and points standard output and standard error at it.
    static void attach(const ConsoleCalls& calls, const std::function<void()>& resyncEngine);
};
