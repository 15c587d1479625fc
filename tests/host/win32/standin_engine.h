/*
 * Stands between the host's window code and a test: StandinEngine hands out view controllers, and
 * both write the calls they log to one list in the order they happen, so a test can compare whole
 * sequences. The flags have to be set before the host asks for a view; after that the test drives
 * the view through lastView. The list belongs to the engine and each controller keeps a reference
 * to it, even in its destructor, so the engine must outlive its views.
 */
#pragma once

// A stand-in for the UI engine: its view is a plain child window whose "first frame" is
// finished by hand, and it records what the host asked of it.

#include "host/win32/module_library.h"
#include "host/win32/ui_engine.h"

#include <windows.h>

#include <string>
#include <vector>

class StandinViewController : public EngineViewController {
public:
    StandinViewController(std::vector<std::string>& log, int width, int height, HWND host,
                          bool withView)
        : _log(log) {
        _log.push_back("view " + std::to_string(width) + "x" + std::to_string(height));
        // Without a view the handle stays null and nativeWindow() returns null, which lets a test
        // try a controller that has no window.
        if (withView)
            _view = CreateWindowExW(0, viewClass(), L"view", WS_CHILD | WS_VISIBLE, 0, 0, width,
                                    height, host, nullptr, GetModuleHandleW(nullptr), nullptr);
    }

    ~StandinViewController() override {
        _log.push_back("release");
        // Windows destroys child windows together with their parent, so the view may already be
        // gone when the controller is released.
        if (_view && IsWindow(_view))
            DestroyWindow(_view);
    }

    HWND nativeWindow() const override { return _view; }
    void registerPlugins() override { _log.push_back("plugins"); }
    void setNextFrameCallback(std::function<void()> callback) override {
        _log.push_back("next frame callback");
        _nextFrame = std::move(callback);
    }
    void forceRedraw() override { _log.push_back("redraw"); }
    // 42 is a recognisable answer for the one handled message; an empty result tells the caller
    // that the engine left the message alone.
    std::optional<LRESULT> handleTopLevelMessage(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == kHandledMessage)
            return 42;
        return std::nullopt;
    }
    void reloadSystemFonts() override { _log.push_back("fonts"); }

    // The engine's frame is done: the callback runs once.
    void finishFrame() {
        // The callback is taken out and the member cleared before the call. A callback that
        // registers another one therefore keeps it for the next frame; clearing afterwards would
        // erase it.
        auto callback = std::move(_nextFrame);
        _nextFrame = nullptr;
        if (callback)
            callback();
    }
    bool hasNextFrameCallback() const { return static_cast<bool>(_nextFrame); }

    // A message the stand-in engine handles itself.
    static constexpr UINT kHandledMessage = WM_APP + 7;

private:
    static const wchar_t* viewClass() {
        // The static initialiser registers the window class on first use only, since registering
        // the same name again would fail.
        static const wchar_t* name = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"TARVO_STANDIN_VIEW";
            RegisterClassW(&windowClass);
            return L"TARVO_STANDIN_VIEW";
        }();
        return name;
    }

    std::vector<std::string>& _log;
    HWND _view = nullptr;
    std::function<void()> _nextFrame;
};

class StandinEngine : public UiEngine {
public:
    std::unique_ptr<EngineViewController>
    createViewController(const EngineProject& project, int width, int height, HWND host) override {
        // Stored before any early return, so a test can inspect the project even when no view is
        // made.
        lastProject = project;
        // As the program's engine does: the module first, through the host's loader.
        if (loadsModule && !module.load(project.modulePath, "standin_module_main"))
            return nullptr;
        // Comes after the module load, so with both flags in play a module can be loaded and the
        // view still refused.
        if (!canCreateView)
            return nullptr;
        auto view =
            std::make_unique<StandinViewController>(log, width, height, host, viewHasWindow);
        // The plain pointer is taken before ownership passes to the caller.
        lastView = view.get();
        return view;
    }
    // Text comes from the module loader alone, so a refusal through canCreateView adds no reason
    // of its own.
    std::wstring startFailure() const override { return module.failure(); }
    UINT monitorDpi(HMONITOR) override { return dpi; }
    void resyncOutputStreams() override { log.push_back("resync"); }

    // Reported for every monitor; 96 is Windows' 100% scale, where logical and physical sizes
    // agree.
    UINT dpi = 96;
    bool canCreateView = true;
    bool viewHasWindow = true;
    bool loadsModule = false;
    ModuleLibrary module;
    std::vector<std::string> log;
    EngineProject lastProject;
    // Valid while the window holds it.
    StandinViewController* lastView = nullptr;
};
