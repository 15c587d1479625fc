/*
 * Checks how a UTF-16 command line turns into UTF-8 arguments. Most cases sit in one table that
 * goes through CommandLine::arguments with its default splitter, one test swaps in a splitter that
 * fails, and the last reads the command line of the test process itself. The program path at the
 * front is expected to be left out of every result.
 */
#include "host/win32/command_line.h"
#include "tests/host/win32/win32_test.h"

namespace {

using Arguments = std::vector<std::string>;

// Takes the place of the splitting function and fails the way CommandLineToArgvW does, with a null
// array.
LPWSTR* WINAPI failingSplit(LPCWSTR, int* count) {
    *count = 0;
    return nullptr;
}

} // namespace

TEST(splitByTheWindowsRules) {
    struct Row {
        const char* name;
        const wchar_t* commandLine;
        Arguments expected;
    };
    const Row rows[] = {
        {"no arguments", L"C:\\Tarvo\\Tarvo.exe", {}},
        {"quoted program path", L"\"C:\\Program Files\\Tarvo\\Tarvo.exe\" one", {"one"}},
        {"two in order", L"Tarvo.exe --first second", {"--first", "second"}},
        {"spaces and tabs", L"Tarvo.exe  a \t b", {"a", "b"}},
        {"quotes keep spaces", L"Tarvo.exe \"a b\" c\" d\"e", {"a b", "c de"}},
        {"empty quoted", L"Tarvo.exe \"\" x", {"", "x"}},
        {"backslashes without quote", L"Tarvo.exe C:\\dir\\ a\\\\b", {"C:\\dir\\", "a\\\\b"}},
        {"escaped quote", L"Tarvo.exe a\\\"b", {"a\"b"}},
        {"even backslashes before quote", L"Tarvo.exe \"a\\\\\" b", {"a\\", "b"}},
        {"odd backslashes before quote", L"Tarvo.exe a\\\\\\\"b", {"a\\\"b"}},
        {"Cyrillic",
         L"Tarvo.exe \x043F\x0440\x0438\x0432\x0435\x0442 \"\x043C\x0438\x0440 "
         L"\x0432\x0430\x043C\"",
         {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
          "\xD0\xBC\xD0\xB8\xD1\x80 \xD0\xB2\xD0\xB0\xD0\xBC"}},
        {"outside the basic plane", L"Tarvo.exe \xD83D\xDE00", {"\xF0\x9F\x98\x80"}},
        {"unpaired surrogate keeps its place", L"Tarvo.exe a b\xD800 c", {"a", "", "c"}},
        {"lone low surrogate", L"Tarvo.exe \xDC00x y", {"", "y"}},
    };
    // An argument that cannot be converted becomes an empty string and is not dropped, so c in the
    // surrogate row stays third.
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        CHECK_EQ(CommandLine::arguments(row.commandLine), row.expected);
    }
}

TEST(aCommandLineThatCannotBeSplitGivesNoArguments) {
    CHECK_EQ(CommandLine::arguments(L"Tarvo.exe a b", failingSplit), Arguments{});
}

TEST(conversionToUtf8) {
    CHECK_EQ(CommandLine::utf8FromUtf16(nullptr), std::string());
    CHECK_EQ(CommandLine::utf8FromUtf16(L""), std::string());
    CHECK_EQ(CommandLine::utf8FromUtf16(L"plain"), std::string("plain"));
    CHECK_EQ(CommandLine::utf8FromUtf16(L"\x0451\x00e9"), std::string("\xD1\x91\xC3\xA9"));
    // A high surrogate with nothing after it empties the whole result; the valid "ok" before it is
    // not kept.
    CHECK_EQ(CommandLine::utf8FromUtf16(L"ok\xDBFF"), std::string());
}

TEST(theProcessCommandLine) {
    // This program is started without arguments.
    CHECK_EQ(CommandLine::arguments(), Arguments{});
}

WIN32_TEST_MAIN
