#include "host/win32/module_library.h"

bool ModuleLibrary::load(const std::wstring& path, const char* entryName) {
    _entry = nullptr;
    _failure.clear();
    const std::wstring file = besideProgram(path);
    // The module's own dependencies are looked for where Windows always looks: beside the
    // program (where they are shipped) and on the system's paths.
    _handle = LoadLibraryW(file.c_str());
    if (_handle)
        _entry = GetProcAddress(_handle, entryName);
    if (_entry)
        return true;
    const DWORD error = GetLastError();
    if (_handle) {
        FreeLibrary(_handle);
        _handle = nullptr;
    }
    const std::wstring reason = systemMessage(error, file);
    // Without a text of the system's, its code is still something to look up.
    _failure = file + L"\n" + (reason.empty() ? std::to_wstring(error) : reason);
    return false;
}

std::wstring ModuleLibrary::besideProgram(const std::wstring& path) {
    // A drive ("C:\...") or a share ("\\server\..."): already absolute.
    const bool absolute = path.size() > 1 && (path[1] == L':' || path.compare(0, 2, L"\\\\") == 0);
    if (absolute)
        return path;
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0)
            return path;
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    program.erase(program.find_last_of(L"\\/") + 1);
    return program + path;
}

std::wstring ModuleLibrary::systemMessage(DWORD error, const std::wstring& subject) {
    wchar_t* buffer = nullptr;
    // Inserts are left as written: an argument list could not know which ones a text has.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    for (size_t at = text.find(L"%1"); at != std::wstring::npos;
         at = text.find(L"%1", at + subject.size()))
        text.replace(at, 2, subject);
    return text;
}
