/*
 * Binds native top-level windows to objects and routes their messages to a virtual handler.
 * Creation registers the shared window class when needed, scales the logical rectangle by the
 * monitor's DPI and hands the object to the window procedure, which keeps it in the window's user
 * data for later messages. Teardown can start from either side: destroy() ends the window, and a
 * window being destroyed calls destroy(). A plain count of live objects, kept without a lock,
 * decides when the class is unregistered.
 */
#include "host/win32/win32_window.h"

#include "host/win32/window_theme.h"

#include <shellscalingapi.h>

namespace {

constexpr double kBaseDpi = 96.0;

// Live Win32Window objects; the window class is unregistered when the last one goes.
int activeWindowCount = 0;

// Holds the registration state of the one shared class. The flag is cleared on unregistering, so a
// window created later registers the class again.
class WindowClassRegistrar {
public:
    static WindowClassRegistrar& instance() {
        static WindowClassRegistrar registrar;
        return registrar;
    }

    const wchar_t* windowClass(WNDPROC procedure) {
        if (!_registered) {
            WNDCLASSW windowClass{};
            windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            windowClass.lpszClassName = Win32Window::kWindowClassName;
            windowClass.style = CS_HREDRAW | CS_VREDRAW;
            windowClass.cbClsExtra = 0;
            windowClass.cbWndExtra = 0;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.hIcon =
                LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(Win32Window::kIconResource));
            windowClass.hbrBackground = nullptr;
            windowClass.lpszMenuName = nullptr;
            windowClass.lpfnWndProc = procedure;
            RegisterClassW(&windowClass);
            _registered = true;
        }
        return Win32Window::kWindowClassName;
    }

    void unregisterWindowClass() {
        UnregisterClassW(Win32Window::kWindowClassName, GetModuleHandleW(nullptr));
        _registered = false;
    }

private:
    bool _registered = false;
};

// Present from Windows 10 1607; without it the title bar simply does not scale.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
    // Looked up at run time: a static import would keep the program from starting where the
    // function is absent.
    auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    FreeLibrary(user32);
}

// The fraction is cut off, not rounded: 15 at a scale of 1.25 is 18.75 and gives 18.
int scaled(unsigned logical, double scale) {
    return static_cast<int>(logical * scale);
}

} // namespace

Win32Window::Win32Window(MonitorDpi monitorDpi) : _monitorDpi(std::move(monitorDpi)) {
    ++activeWindowCount;
}

Win32Window::~Win32Window() {
    // Counted down first, because destroy() unregisters the class only when it sees 0.
    --activeWindowCount;
    // During destruction the virtual onDestroy() resolves to this class's empty hook, so a derived
    // class must release its own resources in its own destructor.
    destroy();
}

bool Win32Window::create(const std::wstring& title, const Point& origin, const Size& size) {
    destroy();
    const wchar_t* windowClass = WindowClassRegistrar::instance().windowClass(windowProcedure);

    const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // The monitor is chosen by the unscaled origin, as the scale is not known before. 144 DPI
    // gives 144 / 96 = 1.5.
    const double scale = _monitorDpi(monitor) / kBaseDpi;

    // WM_NCCREATE arrives inside this call and sets _window, so onCreate() can already use the
    // handle. Without WS_VISIBLE the window stays hidden.
    HWND window = CreateWindowExW(0, windowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                  scaled(origin.x, scale), scaled(origin.y, scale),
                                  scaled(size.width, scale), scaled(size.height, scale), nullptr,
                                  nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    WindowTheme::apply(window);
    return onCreate();
}

bool Win32Window::show() {
    // ShowWindow tells whether the window was visible before, so the first successful show returns
    // false.
    return ShowWindow(_window, SW_SHOWNORMAL);
}

// DestroyWindow sends WM_DESTROY before it returns, and its handler calls destroy() again. The
// inner call finds no handle and stops there, but onDestroy() has then run twice, so an override
// must tolerate repeated calls, also with nothing to release.
void Win32Window::destroy() {
    onDestroy();
    if (_window) {
        DestroyWindow(_window);
        _window = nullptr;
    }
    // Destroyed with its parent.
    _childContent = nullptr;
    // The call from create() does not get in here: its own object is still counted.
    if (activeWindowCount == 0)
        WindowClassRegistrar::instance().unregisterWindowClass();
}

void Win32Window::setChildContent(HWND content) {
    _childContent = content;
    // A child's position is relative to its parent, so the new parent is set before the move.
    SetParent(content, _window);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
    SetFocus(_childContent);
}

void Win32Window::setQuitOnClose(bool quitOnClose) {
    _quitOnClose = quitOnClose;
}

HWND Win32Window::windowHandle() const {
    return _window;
}

RECT Win32Window::clientArea() const {
    // Client coordinates start at (0, 0), so right and bottom are the size; the rectangle stays
    // all zero if the call fails.
    RECT frame{};
    GetClientRect(_window, &frame);
    return frame;
}

UINT Win32Window::systemMonitorDpi(HMONITOR monitor) {
    UINT dpiX = 0;
    UINT dpiY = 0;
    // Falling back to 96 gives a scale of 1; a DPI of 0 would shrink a new window to nothing.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0)
        return static_cast<UINT>(kBaseDpi);
    return dpiX;
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        // Cleared first, so that destroy() does not call DestroyWindow on a window already on its
        // way out.
        _window = nullptr;
        destroy();
        if (_quitOnClose)
            PostQuitMessage(0);
        return 0;

    case WM_DPICHANGED: {
        // Windows suggests a rectangle that fits the new DPI. The size change brings a WM_SIZE,
        // which refits the child content.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }

    case WM_SIZE: {
        if (_childContent) {
            const RECT frame = clientArea();
            MoveWindow(_childContent, frame.left, frame.top, frame.right - frame.left,
                       frame.bottom - frame.top, TRUE);
        }
        return 0;
    }

    case WM_ACTIVATE:
        if (_childContent)
            SetFocus(_childContent);
        return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        WindowTheme::apply(_window);
        return 0;

    case WM_SETTINGCHANGE:
        if (WindowTheme::isThemeChange(message, lparam))
            WindowTheme::apply(_window);
        // No return here: the default procedure gets the setting change too.
        break;
    }
    return DefWindowProcW(_window, message, wparam, lparam);
}

bool Win32Window::onCreate() {
    return true;
}

void Win32Window::onDestroy() {}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        // Stored this early because later creation messages already go to messageHandler(), which
        // works with _window.
        self->_window = window;
    } else if (auto* self =
                   reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->messageHandler(window, message, wparam, lparam);
    }
    // WM_NCCREATE ends here as well, since its default result lets creation go on, as do earlier
    // messages such as WM_GETMINMAXINFO, which find no object stored yet.
    return DefWindowProcW(window, message, wparam, lparam);
}
