#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

// The program's arguments as the module receives them: UTF-8, without the program's path.
class CommandLine {
public:
    using Splitter = LPWSTR*(WINAPI*)(LPCWSTR, int*);

    // From the process's own command line.
    static std::vector<std::string> arguments();
    // Split by the Windows rules; empty when it cannot be split. An argument that is not valid
    // UTF-16 becomes "" and keeps its place.
    static std::vector<std::string> arguments(const wchar_t* commandLine,
                                              Splitter split = CommandLineToArgvW);
    // "" for null, empty or invalid UTF-16.
    static std::string utf8FromUtf16(const wchar_t* text);
};
