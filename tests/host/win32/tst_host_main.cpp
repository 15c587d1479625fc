#include "tests/host/win32/win32_test.h"
#include "tests/host/win32/win32_test_paths.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

struct Run {
    DWORD exitCode = 999;
    std::string record;
};

// Starts the stand-in program with the given arguments (as they follow its quoted path on the
// command line) and waits for it.
Run runProgram(const std::wstring& arguments, const wchar_t* mode) {
    const std::wstring program = besideThisProgram(L"tarvo_standin.exe");
    const std::wstring record = besideThisProgram(L"tarvo_standin.record");
    DeleteFileW(record.c_str());
    SetEnvironmentVariableW(L"TARVO_STANDIN_MODE", mode);
    SetEnvironmentVariableW(L"TARVO_STANDIN_RECORD", record.c_str());

    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    Run run;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::printf("  cannot start %ls: %lu\n", program.c_str(), GetLastError());
        return run;
    }
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &run.exitCode);
    else
        TerminateProcess(process.hProcess, 998);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::ifstream file(record.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    run.record = text.str();
    DeleteFileW(record.c_str());
    return run;
}

} // namespace

TEST(closingTheWindowEndsWithStatusZero) {
    const Run run = runProgram(L"--first \"\x0432\x0442\x043E\x0440\x043E\x0439 "
                               L"\x0430\x0440\x0433\x0443\x043C\x0435\x043D\x0442\" \"\"",
                               L"");
    CHECK_EQ(run.exitCode, static_cast<DWORD>(0));
    CHECK_EQ(run.record,
             std::string("module data\\app.so\n"
                         "assets data\\app_assets\n"
                         "icu data\\icudtl.dat\n"
                         "argument [--first]\n"
                         "argument [\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB9 "
                         "\xD0\xB0\xD1\x80\xD0\xB3\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82]\n"
                         "argument []\n"
                         "hidden\n"
                         "shown\n"));
}

TEST(noArgumentsReachTheModuleAsNone) {
    const Run run = runProgram(L"", L"");
    CHECK_EQ(run.exitCode, static_cast<DWORD>(0));
    CHECK(run.record.find("argument") == std::string::npos);
}

TEST(anEngineWithoutAViewEndsWithStatusOne) {
    const Run run = runProgram(L"--first", L"no-view");
    CHECK_EQ(run.exitCode, static_cast<DWORD>(1));
    // The message loop never ran.
    CHECK_EQ(run.record, std::string());
}

WIN32_TEST_MAIN
