/*
 * Collects test functions before main starts and then runs them one by one, printing a line for
 * each. TEST creates a static Registration that adds the function to testCases, and runAll walks
 * that list. CHECK and CHECK_EQ report through fail, which raises the shared failureCount; runAll
 * compares the count before and after a test to choose PASS or FAIL.
 */
#pragma once

// A small test runner for the Win32 host's programs, which cannot use QtTest: they are built
// with mingw-w64 without Qt and run under Wine. Each TEST runs in order; a failed CHECK is
// reported with its place and the test goes on; the exit status is 1 when anything failed.

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace win32test {

struct TestCase {
    const char* name;
    void (*run)();
};

// A static inside a function is built on first use, so the list exists whichever Registration runs
// first during static initialisation.
inline std::vector<TestCase>& testCases() {
    static std::vector<TestCase> cases;
    return cases;
}

inline int& failureCount() {
    static int count = 0;
    return count;
}

// The row of a table test being checked, named in failure messages.
inline std::string& currentRow() {
    static std::string row;
    return row;
}

struct Registration {
    Registration(const char* name, void (*run)()) { testCases().push_back({name, run}); }
};

// Quotes the text and writes control characters, quotes and backslashes as hex, so a newline shows
// as \x0a. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
inline std::string describe(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string describe(const char* text) {
    return describe(std::string(text));
}

template <typename T> std::string describe(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Describes each element through the other overloads: the values 1 and 0 give [1, 0], and an empty
// vector gives [].
template <typename T> std::string describe(const std::vector<T>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + describe(values[i]);
    return out + "]";
}

inline void fail(const char* file, int line, const std::string& message) {
    ++failureCount();
    std::printf("  FAIL %s:%d%s%s: %s\n", file, line, currentRow().empty() ? "" : " row ",
                currentRow().c_str(), message.c_str());
}

// Both values arrive already evaluated, so an expression with side effects runs once even when its
// failure is printed.
template <typename A, typename B>
void checkEqual(const A& actual, const B& expected, const char* actualText,
                const char* expectedText, const char* file, int line) {
    if (!(actual == expected))
        fail(file, line,
             std::string(actualText) + " == " + expectedText +
                 "\n    actual:   " + describe(actual) + "\n    expected: " + describe(expected));
}

inline int runAll() {
    for (const TestCase& test : testCases()) {
        const int before = failureCount();
        currentRow().clear();
        const auto start = std::chrono::steady_clock::now();
        test.run();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("%s %s (%lld ms)\n", failureCount() == before ? "PASS" : "FAIL", test.name,
                    static_cast<long long>(elapsed.count()));
        // Flushed after each test, so the results so far are not lost in the buffer if a later
        // test crashes.
        std::fflush(stdout);
    }
    std::printf("%d test(s), %d failure(s)\n", static_cast<int>(testCases().size()),
                failureCount());
    return failureCount() == 0 ? 0 : 1;
}

} // namespace win32test

// TEST(foo) declares foo, registers it under the name "foo" through fooRegistration, and ends with
// the function's head, so the braces that follow become its body.
#define TEST(name)                                                                                \
    static void name();                                                                           \
    static const win32test::Registration name##Registration(#name, name);                         \
    static void name()

// The do-while makes the macro one statement, so it also works in an if without braces that has an
// else.
#define CHECK(condition)                                                                          \
    do {                                                                                          \
        if (!(condition))                                                                         \
            win32test::fail(__FILE__, __LINE__, #condition);                                      \
    } while (false)

#define CHECK_EQ(actual, expected)                                                                \
    win32test::checkEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)

// The program's main; one per test program.
#define WIN32_TEST_MAIN                                                                           \
    int main() {                                                                                  \
        return win32test::runAll();                                                               \
    }
