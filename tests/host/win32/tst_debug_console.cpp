/*
 * Checks which console calls DebugConsole makes and in what order, without opening a real console.
 * run() builds a ConsoleCalls whose functions write to a log and answer from a Situation, then
 * goes through attachAtStart or attach. The tests compare the complete log, so an extra, missing
 * or misplaced call fails a row. Only the last test touches the real system calls.
 */
#include "host/win32/debug_console.h"
#include "tests/host/win32/win32_test.h"

#include <cstdio>

namespace {

// The answers the replaced calls give. The defaults mean a start without a parent console or
// debugger, where a new console and both reopened streams succeed, so a row names only what
// differs.
struct Situation {
    bool parentConsole = false;
    bool debugger = false;
    bool newConsole = true;
    bool reopenOutput = true;
    bool reopenError = true;
};

// The calls made, in order.
std::vector<std::string> run(const Situation& situation, bool atStart) {
    // The functions below hold references to this log and to the situation, so calls must not be
    // used after run() returns.
    std::vector<std::string> log;
    ConsoleCalls calls;
    calls.attachParentConsole = [&] {
        log.push_back("attach parent");
        return situation.parentConsole;
    };
    calls.debuggerPresent = [&] {
        log.push_back("debugger?");
        return situation.debugger;
    };
    calls.allocConsole = [&] {
        log.push_back("new console");
        return situation.newConsole;
    };
    calls.reopenOnConsole = [&](FILE* stream) {
        // The stream is told by its pointer; one that is neither standard output nor standard
        // error is logged as "reopen ?", which no row expects.
        log.push_back(stream == stdout   ? "reopen stdout"
                      : stream == stderr ? "reopen stderr"
                                         : "reopen ?");
        return stream == stdout ? situation.reopenOutput : situation.reopenError;
    };
    calls.duplicateDescriptor = [&](int from, int to) {
        log.push_back("dup " + std::to_string(from) + "->" + std::to_string(to));
    };
    calls.syncStandardStreams = [&] { log.push_back("sync"); };
    // Handed over apart from the ConsoleCalls. It is expected last, after "sync", when both
    // streams have their final target.
    const auto resync = [&] { log.push_back("engine resync"); };
    if (atStart)
        DebugConsole::attachAtStart(calls, resync);
    else
        DebugConsole::attach(calls, resync);
    return log;
}

using Log = std::vector<std::string>;

} // namespace

TEST(consoleAtStart) {
    struct Row {
        const char* name;
        Situation situation;
        Log expected;
    };
    // The first row sets the debugger too, yet its log ends after "attach parent": once the
    // parent's console is taken, the debugger is not even asked about. In the last row a refused
    // console leaves the streams alone.
    const Row rows[] = {
        {"from a command prompt", {.parentConsole = true, .debugger = true}, {"attach parent"}},
        {"from the desktop without a debugger", {}, {"attach parent", "debugger?"}},
        {"from the desktop with a debugger",
         {.debugger = true},
         {"attach parent", "debugger?", "new console", "reopen stdout", "reopen stderr", "sync",
          "engine resync"}},
        {"no new console possible",
         {.debugger = true, .newConsole = false},
         {"attach parent", "debugger?", "new console"}},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        CHECK_EQ(run(row.situation, true), row.expected);
    }
}

TEST(reopeningFallsBackToStandardOutput) {
    // The source descriptor is asked for at run time; 1 and 2 are the targets for output and
    // error. If stdout has descriptor 1, a failed stderr is expected as "dup 1->2".
    const std::string out = std::to_string(_fileno(stdout));
    struct Row {
        const char* name;
        Situation situation;
        Log expected;
    };
    // A failed stream gets its duplicate before the next stream is tried, and a failure of one
    // does not stop the other or the final two steps.
    const Row rows[] = {
        {"both reopened",
         {},
         {"new console", "reopen stdout", "reopen stderr", "sync", "engine resync"}},
        {"stdout fails",
         {.reopenOutput = false},
         {"new console", "reopen stdout", "dup " + out + "->1", "reopen stderr", "sync",
          "engine resync"}},
        {"stderr fails",
         {.reopenError = false},
         {"new console", "reopen stdout", "reopen stderr", "dup " + out + "->2", "sync",
          "engine resync"}},
        {"both fail",
         {.reopenOutput = false, .reopenError = false},
         {"new console", "reopen stdout", "dup " + out + "->1", "reopen stderr",
          "dup " + out + "->2", "sync", "engine resync"}},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        CHECK_EQ(run(row.situation, false), row.expected);
    }
}

TEST(theSystemCallsAreAllSet) {
    const ConsoleCalls calls = ConsoleCalls::system();
    CHECK(calls.attachParentConsole && calls.debuggerPresent && calls.allocConsole &&
          calls.reopenOnConsole && calls.duplicateDescriptor && calls.syncStandardStreams);
    // This calls the real function, so the test has to run without a debugger attached.
    CHECK(!calls.debuggerPresent());
}

WIN32_TEST_MAIN
