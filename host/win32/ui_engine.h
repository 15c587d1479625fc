#pragma once

#include "host/win32/engine_project.h"
#include "host/win32/engine_view_controller.h"

#include <windows.h>

#include <memory>
#include <string>

// The UI engine as the host sees it. The program's implementation is Qt (qt_engine.h); tests
// use a stand-in with a plain child window.
class UiEngine {
public:
    virtual ~UiEngine() = default;

    // Starts the project in a view of width x height physical pixels inside the host window;
    // empty when the engine or its view cannot be created.
    virtual std::unique_ptr<EngineViewController>
    createViewController(const EngineProject& project, int width, int height, HWND host) = 0;
    // Why the last view could not be created, as people read it (the application module's
    // file and the system's reason); empty when there is nothing to say.
    virtual std::wstring startFailure() const { return {}; }
    virtual UINT monitorDpi(HMONITOR monitor) = 0;
    // After the standard streams were reopened on a new console.
    virtual void resyncOutputStreams() = 0;
};
