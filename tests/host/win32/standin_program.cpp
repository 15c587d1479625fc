// The program's Windows entry driven by the stand-in engine, started as a process by the
// tests. TARVO_STANDIN_MODE=no-view: the engine has no view; =module: the engine first loads
// data\app.so beside the program. TARVO_STANDIN_BOX=record: message boxes are written to the
// record instead of shown. TARVO_STANDIN_RECORD: a file that receives what the engine was
// started with and what the window did.

#include "host/win32/host_main.h"
#include "tests/host/win32/standin_engine.h"
#include "tests/host/win32/utf8_text.h"

#include <cstdio>
#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    StandinEngine engine;
    const std::wstring mode = environment(L"TARVO_STANDIN_MODE");
    engine.canCreateView = mode != L"no-view";
    engine.loadsModule = mode == L"module";
    std::string record;

    MessageBoxCalls boxes = MessageBoxCalls::system();
    if (environment(L"TARVO_STANDIN_BOX") == L"record") {
        boxes.show = [&record](HWND owner, const wchar_t* text, const wchar_t* caption,
                               UINT type) {
            record += std::string("box ") + (owner ? "with an owner" : "without an owner") +
                      ((type & MB_ICONMASK) == MB_ICONERROR ? ", error icon" : ", other icon") +
                      "\ncaption [" + utf8(caption) + "]\ntext [" + utf8(text) + "]\n";
            return IDOK;
        };
    }

    const int status = HostMain::run(engine, ConsoleCalls::system(), boxes, [&] {
        HWND main = GetParent(engine.lastView->nativeWindow());
        record += "module " + utf8(engine.lastProject.modulePath) + "\n";
        record += "assets " + utf8(engine.lastProject.assetsPath) + "\n";
        record += "icu " + utf8(engine.lastProject.icuDataPath) + "\n";
        for (const std::string& argument : engine.lastProject.entryArguments)
            record += "argument [" + argument + "]\n";
        record += IsWindowVisible(main) ? "visible before the first frame\n" : "hidden\n";
        engine.lastView->finishFrame();
        record += IsWindowVisible(main) ? "shown\n" : "still hidden\n";
        // The user closes the window.
        PostMessageW(main, WM_CLOSE, 0, 0);
        return HostMain::runMessageLoop();
    });

    const std::wstring recordPath = environment(L"TARVO_STANDIN_RECORD");
    if (!recordPath.empty()) {
        if (FILE* file = _wfopen(recordPath.c_str(), L"wb")) {
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
    }
    return status;
}
