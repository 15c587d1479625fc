#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A top-level window bound to this object: created hidden at a DPI-scaled position and size,
// with the system's title-bar theme and one child content window filling its client area.
class Win32Window {
public:
    // Logical units (96 DPI).
    struct Point {
        unsigned x;
        unsigned y;
    };
    struct Size {
        unsigned width;
        unsigned height;
    };
    using MonitorDpi = std::function<UINT(HMONITOR)>;

    static constexpr const wchar_t* kWindowClassName = L"HOST_MAIN_WINDOW";
    static constexpr int kIconResource = 101;

    explicit Win32Window(MonitorDpi monitorDpi = systemMonitorDpi);
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden (any previous one is destroyed first); false when the window
    // cannot be created or the on-create hook fails.
    bool create(const std::wstring& title, const Point& origin, const Size& size);
    bool show();
    // Runs the on-destroy hook and destroys the window; the window class goes with the last
    // window object.
    void destroy();
    void setChildContent(HWND content);
    // When set, destroying the window ends the thread's message loop with 0.
    void setQuitOnClose(bool quitOnClose);
    HWND windowHandle() const;
    RECT clientArea() const;

    // The monitor's effective DPI from the system (96 when it cannot tell).
    static UINT systemMonitorDpi(HMONITOR monitor);

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept;
    virtual bool onCreate();
    virtual void onDestroy();

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) noexcept;

    bool _quitOnClose = false;
    HWND _window = nullptr;
    HWND _childContent = nullptr;
    MonitorDpi _monitorDpi;
};
