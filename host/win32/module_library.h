#pragma once

#include <windows.h>

#include <string>

// The application module's DLL, loaded from exactly one file (no other name is tried), and its
// entry. A failure is kept as people read it: the file, then the system's own reason.
class ModuleLibrary {
public:
    // Loads path (a relative one against the program's folder) and looks up entryName; false
    // when either fails, with failure() saying why. The module stays loaded: its code runs
    // until the process ends.
    bool load(const std::wstring& path, const char* entryName);
    FARPROC entry() const { return _entry; }
    // "<full path>\n<the system's reason>"; empty after a load that worked.
    const std::wstring& failure() const { return _failure; }

    // The path against the folder that holds the program; an absolute path as it is.
    static std::wstring besideProgram(const std::wstring& path);
    // The system's text for an error code, in the system's language, without the line break
    // at its end; an insert "%1" in it names subject. Empty when the system has no text.
    static std::wstring systemMessage(DWORD error, const std::wstring& subject = {});

private:
    HMODULE _handle = nullptr;
    FARPROC _entry = nullptr;
    std::wstring _failure;
};
