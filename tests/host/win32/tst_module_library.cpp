/*
 * Loads real files through ModuleLibrary and checks both outcomes. Success gives an entry and an
 * empty failure text; failure gives a null entry and a text made of the full path, a line break
 * and the system's reason, which failureFor rebuilds for comparison. The remaining tests cover how
 * a relative path is completed and how systemMessage shapes the system's text.
 */
#include "host/win32/module_library.h"
#include "tests/host/win32/win32_test.h"
#include "tests/host/win32/win32_test_paths.h"
#include "tests/host/win32/utf8_text.h"

#include <cstdio>

namespace {

// What the loader says for the file: the path, then the system's text for the error.
std::string failureFor(const std::wstring& path, DWORD error) {
    return utf8(path + L"\n" + ModuleLibrary::systemMessage(error, path));
}

// The bytes are written up to the first zero, so this suits text only.
void writeFile(const std::wstring& path, const char* bytes) {
    if (FILE* file = _wfopen(path.c_str(), L"wb")) {
        std::fputs(bytes, file);
        std::fclose(file);
    }
}

} // namespace

TEST(aModuleWithItsEntryLoads) {
    ModuleLibrary library;
    CHECK(library.load(besideThisProgram(L"modules\\standin_module.dll"), "standin_module_main"));
    CHECK(library.failure().empty());
    CHECK(library.entry() != nullptr);
    // A failed CHECK does not leave the test, so a null entry has to be kept from being called.
    if (library.entry()) {
        // The entry has to be cast to the function's real signature, int without arguments, before
        // the call.
        const auto entry = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(library.entry()));
        CHECK_EQ(entry(), 42);
    }
}

TEST(aFailureNamesTheFileAndTheSystemsReason) {
    const std::wstring notAModule = besideThisProgram(L"modules\\not_a_module.so");
    writeFile(notAModule, "This is a text file, not a module.\n");
    struct Row {
        const char* name;
        std::wstring path;
        const char* entry;
        DWORD error;
    };
    // In the last row the module itself is the one that loads in the test above; only the name is
    // not found in it, and load still has to report failure.
    const Row rows[] = {
        {"missing", besideThisProgram(L"modules\\absent.so"), "standin_module_main",
         ERROR_MOD_NOT_FOUND},
        // Windows names the module, not which of its imports is missing.
        {"its dependency missing",
         besideThisProgram(L"modules\\standin_module_with_dependency.dll"), "standin_module_main",
         ERROR_MOD_NOT_FOUND},
        {"not a module", notAModule, "standin_module_main", ERROR_BAD_EXE_FORMAT},
        {"no such entry", besideThisProgram(L"modules\\standin_module.dll"), "absent_entry",
         ERROR_PROC_NOT_FOUND},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        // A new object for each row, so no entry or failure text can remain from the row before.
        ModuleLibrary library;
        CHECK(!library.load(row.path, row.entry));
        CHECK(library.entry() == nullptr);
        CHECK_EQ(utf8(library.failure()), failureFor(row.path, row.error));
        // The system had something to say, in its own words.
        CHECK(!ModuleLibrary::systemMessage(row.error).empty());
    }
    DeleteFileW(notAModule.c_str());
}

TEST(aRelativePathIsBesideTheProgram) {
    ModuleLibrary library;
    // The path is given as relative, but the failure names the completed one, which shows where
    // the file was looked for.
    CHECK(!library.load(L"data\\absent.so", "standin_module_main"));
    CHECK_EQ(utf8(library.failure()),
             failureFor(besideThisProgram(L"data\\absent.so"), ERROR_MOD_NOT_FOUND));
    // Paths with a drive or a server name are already complete and come back unchanged.
    CHECK(ModuleLibrary::besideProgram(L"C:\\x\\app.so") == L"C:\\x\\app.so");
    CHECK(ModuleLibrary::besideProgram(L"\\\\server\\x\\app.so") == L"\\\\server\\x\\app.so");
}

TEST(systemMessages) {
    const std::wstring text = ModuleLibrary::systemMessage(ERROR_MOD_NOT_FOUND);
    CHECK(!text.empty());
    // One sentence, without the line break FormatMessage ends it with.
    CHECK(text.find(L'\n') == std::wstring::npos);
    CHECK(text.back() != L' ' && text.back() != L'\r');
    // An insert names the file.
    std::wstring withInsert = ModuleLibrary::systemMessage(ERROR_BAD_EXE_FORMAT, L"C:\\m.so");
    CHECK(withInsert.find(L"%1") == std::wstring::npos);
    // Not each system text need have a place for the file name, so the name is required only if
    // the text without an insert shows %1.
    if (ModuleLibrary::systemMessage(ERROR_BAD_EXE_FORMAT).find(L"%1") != std::wstring::npos)
        CHECK(withInsert.find(L"C:\\m.so") != std::wstring::npos);
    // A code the system has no text for.
    CHECK(ModuleLibrary::systemMessage(0x2FFFFFFF).empty());
}

WIN32_TEST_MAIN
