#pragma once

#include "host/win32/ui_engine.h"

#include <memory>
#include <string>
#include <vector>

class QApplication;

// The UI engine of the Windows program: Qt. It starts with the first view; the view is the
// module's top-level widget embedded in the host's main window, and Qt's event loop (which
// pumps the thread's Windows messages) is the program's message loop.
class QtEngine : public UiEngine {
public:
    QtEngine();
    ~QtEngine() override;

    std::unique_ptr<EngineViewController>
    createViewController(const EngineProject& project, int width, int height, HWND host) override;
    std::wstring startFailure() const override { return _startFailure; }
    UINT monitorDpi(HMONITOR monitor) override;
    void resyncOutputStreams() override;

    // Runs Qt's event loop until the quit message; 1 when the module reported that it could
    // not start.
    int run();
    void reportStartFailure() { _startFailed = true; }
    // The application module could not be loaded: the file and the system's reason.
    void reportModuleFailure(std::wstring reason) { _startFailure = std::move(reason); }

private:
    std::vector<std::string> _arguments;
    std::vector<char*> _argv;
    int _argc = 0;
    std::unique_ptr<QApplication> _application;
    bool _startFailed = false;
    std::wstring _startFailure;
};
