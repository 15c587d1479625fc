/*
 * Turns the process's command line into UTF-8 strings: the splitter cuts it into an array, the
 * entries after the first are converted one by one, and the array is freed before the strings are
 * returned.
 */
#include "host/win32/command_line.h"

#include <shellapi.h>

#include <cwchar>

std::vector<std::string> CommandLine::arguments() {
    return arguments(GetCommandLineW());
}

std::vector<std::string> CommandLine::arguments(const wchar_t* commandLine, Splitter split) {
    int count = 0;
    wchar_t** argv = split(commandLine, &count);
    if (!argv)
        return {};
    std::vector<std::string> result;
    // The first entry is the program's path.
    for (int i = 1; i < count; ++i)
        result.push_back(utf8FromUtf16(argv[i]));
    // CommandLineToArgvW puts the pointers and their texts in one block, so one LocalFree releases
    // both; another splitter must allocate the same way.
    LocalFree(argv);
    return result;
}

std::string CommandLine::utf8FromUtf16(const wchar_t* text) {
    if (!text)
        return {};
    const int inputLength = static_cast<int>(std::wcslen(text));
    if (inputLength == 0)
        return {};
    // This call only measures. With an explicit input length no terminator is counted: "é" gives
    // 2.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, inputLength,
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string result(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, inputLength, result.data(),
                            length, nullptr, nullptr) != length)
        return {};
    return result;
}
