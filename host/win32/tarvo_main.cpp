// The Windows program's entry: the Win32 host with Qt as its UI engine.
#include "host/win32/host_main.h"
#include "host/win32/qt_engine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    QtEngine engine;
    return HostMain::run(engine, ConsoleCalls::system(), MessageBoxCalls::system(),
                         [&engine] { return engine.run(); });
}
