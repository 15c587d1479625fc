#pragma once

#include "host/win32/engine_project.h"
#include "host/win32/ui_engine.h"
#include "host/win32/win32_window.h"

#include <memory>

// The main window: hosts the engine's view as its child content and shows itself after the
// engine's first frame.
class EngineWindow : public Win32Window {
public:
    EngineWindow(UiEngine& engine, EngineProject project);
    ~EngineWindow() override;

protected:
    bool onCreate() override;
    void onDestroy() override;
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam,
                           LPARAM lparam) noexcept override;

private:
    UiEngine& _engine;
    EngineProject _project;
    std::unique_ptr<EngineViewController> _viewController;
};
