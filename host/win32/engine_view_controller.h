#pragma once

#include <windows.h>

#include <functional>
#include <optional>

// One running view of the UI engine; destroying it stops the engine it holds.
class EngineViewController {
public:
    virtual ~EngineViewController() = default;

    // The view's native window; null when the engine has no view.
    virtual HWND nativeWindow() const = 0;
    // Registers the native plug-ins with the engine, in their fixed order.
    virtual void registerPlugins() = 0;
    // Runs once, on this thread, after the engine's next frame.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
    // Offers a message of the top-level window; a result means the engine handled it.
    virtual std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                                         LPARAM lparam) = 0;
    virtual void reloadSystemFonts() = 0;
};
