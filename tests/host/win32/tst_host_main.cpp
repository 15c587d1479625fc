#include "host/win32/module_library.h"
#include "tests/host/win32/win32_test.h"
#include "tests/host/win32/win32_test_paths.h"
#include "tests/host/win32/utf8_text.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// The exit code stays 999 if the program did not start or did not end in time, so neither can pass
// for the 0 or 1 the tests expect.
struct Run {
    DWORD exitCode = 999;
    std::string record;
};

std::wstring recordFile() {
    return besideThisProgram(L"tarvo_standin.record");
}

// Starts the stand-in program with the given arguments (as they follow its quoted path on the
// command line); box "record" writes its message boxes to the record instead of showing them.
PROCESS_INFORMATION startProgram(const std::wstring& arguments, const wchar_t* mode,
                                 const wchar_t* box) {
    const std::wstring program = besideThisProgram(L"tarvo_standin.exe");
    // A record left by an earlier run would otherwise be read as this one's if the program ends
    // without writing its own.
    DeleteFileW(recordFile().c_str());
    // These are set in this process; CreateProcessW below gets no environment block, so the child
    // inherits them.
    SetEnvironmentVariableW(L"TARVO_STANDIN_MODE", mode);
    SetEnvironmentVariableW(L"TARVO_STANDIN_BOX", box);
    SetEnvironmentVariableW(L"TARVO_STANDIN_RECORD", recordFile().c_str());

    // Kept in a string that is not const because CreateProcessW may write into the command line it
    // is given. The quotes keep a program path with spaces in one piece.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // On failure the process structure stays zeroed, and finishProgram takes the null handle as
    // "not started".
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        std::printf("  cannot start %ls: %lu\n", program.c_str(), GetLastError());
    return process;
}

// Waits for the program to end and reads what it recorded.
Run finishProgram(const PROCESS_INFORMATION& process) {
    Run run;
    if (!process.hProcess)
        return run;
    // Allows 60 seconds. A program that hangs is ended with 998, but that code is not read back,
    // so the result keeps 999.
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &run.exitCode);
    else
        TerminateProcess(process.hProcess, 998);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // Read only after the wait, since the program writes its record just before it returns.
    // Without a record file the text stays empty.
    std::ifstream file(recordFile().c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    run.record = text.str();
    // Closed first, because Windows refuses to delete the file while this stream has it open.
    file.close();
    DeleteFileW(recordFile().c_str());
    return run;
}

// Boxes are recorded unless asked otherwise: a real one would wait for a click and hold the run
// until the 60 seconds are over.
Run runProgram(const std::wstring& arguments, const wchar_t* mode,
               const wchar_t* box = L"record") {
    return finishProgram(startProgram(arguments, mode, box));
}

// data\app.so beside the stand-in program, as the host looks for it: absent (no source), a copy
// of source, or a text file (source "text").
class ModuleFile {
public:
    // Removes any leftover file first, so a null source really means that the module is absent.
    explicit ModuleFile(const wchar_t* source) {
        CreateDirectoryW(_folder.c_str(), nullptr);
        DeleteFileW(path.c_str());
        // Made into a wstring for the comparison; == on the two pointers would compare addresses,
        // not text.
        if (source && std::wstring(source) == L"text") {
            if (FILE* file = _wfopen(path.c_str(), L"wb")) {
                std::fputs("This is a text file, not a module.\n", file);
                std::fclose(file);
            }
        } else if (source) {
            CopyFileW(besideThisProgram(source).c_str(), path.c_str(), FALSE);
        }
    }
    // The file goes first, since RemoveDirectoryW removes only an empty folder.
    ~ModuleFile() {
        DeleteFileW(path.c_str());
        RemoveDirectoryW(_folder.c_str());
    }

private:
    const std::wstring _folder = besideThisProgram(L"data"); // before path, which uses it

public:
    const std::wstring path = _folder + L"\\app.so";
};

// A top-level dialog window of the process, if it shows one.
HWND dialogOf(DWORD processId) {
    // EnumWindows passes a single value to its callback, so the process to look for and the window
    // found travel together in this structure.
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            // #32770 is the window class of system dialogs, message boxes among them. The process
            // id keeps out dialogs of other programs.
            if (owner == search->processId && std::wstring(className) == L"#32770" &&
                IsWindowVisible(window)) {
                search->found = window;
                // Ends the enumeration at the first match. If there is none, found stays null.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

// Follows a normal run from start to end. A Cyrillic argument with a space and an empty quoted one
// both arrive whole and in order, the window shows only after the first frame, and the WM_CLOSE
// that the program posts to itself ends the loop with 0.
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

TEST(aModuleThatCannotBeLoadedIsNamedInAMessageBox) {
    struct Row {
        const char* name;
        const wchar_t* source;
        DWORD error;
    };
    // In the second row the file itself is there, yet the expected error is the same as for a
    // missing file: Windows reports an absent import with that code too.
    const Row rows[] = {
        {"missing", nullptr, ERROR_MOD_NOT_FOUND},
        {"its dependency missing", L"modules\\standin_module_with_dependency.dll",
         ERROR_MOD_NOT_FOUND},
        {"not a module", L"text", ERROR_BAD_EXE_FORMAT},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        // Made anew for each row, before the program starts, and kept until the comparison below
        // has used its path.
        const ModuleFile module(row.source);
        const Run run = runProgram(L"", L"module");
        CHECK_EQ(run.exitCode, static_cast<DWORD>(1));
        // The file and the system's reason, in its words; the window never showed.
        CHECK_EQ(run.record, "box without an owner, error icon\ncaption [Tarvo]\ntext [" +
                                 utf8(module.path + L"\n" +
                                      ModuleLibrary::systemMessage(row.error, module.path)) +
                                 "]\n");
    }
}

TEST(aModuleThatLoadsStartsTheWindowWithoutABox) {
    const ModuleFile module(L"modules\\standin_module.dll");
    const Run run = runProgram(L"", L"module");
    CHECK_EQ(run.exitCode, static_cast<DWORD>(0));
    CHECK(run.record.find("box") == std::string::npos);
    CHECK(run.record.find("shown\n") != std::string::npos);
}

// The system's own message box, as someone who started the program from Explorer sees it.
TEST(theMessageBoxStaysUntilDismissed) {
    const ModuleFile module(nullptr);
    // Started without runProgram, because the test has to look at the box and answer it while the
    // process is still running.
    const PROCESS_INFORMATION process = startProgram(L"", L"module", L"");
    HWND dialog = nullptr;
    // Up to 300 waits of 100 ms, about 30 seconds in all. The wait on the process is also the
    // pause between looks, and it ends the search early if the program exits without a box.
    for (int i = 0; i < 300 && !dialog; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        dialog = dialogOf(process.dwProcessId);
    }
    CHECK(dialog != nullptr);
    if (dialog) {
        // Still running: the box waits for the user.
        CHECK_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        wchar_t caption[64] = {};
        GetWindowTextW(dialog, caption, 64);
        CHECK_EQ(utf8(caption), std::string("Tarvo"));
        wchar_t text[1024] = {};
        // The message is read from the child control with the id 0xFFFF; the window text above is
        // only the caption.
        GetDlgItemTextW(dialog, 0xFFFF, text, 1024);
        CHECK_EQ(utf8(text), utf8(module.path + L"\n" +
                                  ModuleLibrary::systemMessage(ERROR_MOD_NOT_FOUND, module.path)));
        // Has the effect of pressing OK. It is posted, so this test does not wait for the other
        // process to handle it.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
    // Also cleans up when no dialog was found: a process that is still running is then ended after
    // the wait.
    CHECK_EQ(finishProgram(process).exitCode, static_cast<DWORD>(1));
}

WIN32_TEST_MAIN
