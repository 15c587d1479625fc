#include "host/win32/engine_window.h"
#include "tests/host/win32/standin_engine.h"
#include "tests/host/win32/win32_test.h"

#include <memory>

namespace {

// Holds width and height in place of the right and bottom edges, so expected values read like the
// sizes given to create().
struct Rect {
    int left, top, width, height;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
}

// In screen coordinates and with the frame, as create() places the window.
Rect outerRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The child's rectangle in its parent's client coordinates.
Rect childRect(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    // The count of 2 treats the RECT as two points, so both corners are moved from screen to
    // parent coordinates.
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Left and top are 0 in client coordinates, so a child that fills its parent has a childRect equal
// to this.
Rect clientRect(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Window classes are looked up by name and module, here the module of the test program.
bool classRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    return GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::kWindowClassName, &info);
}

// Takes messages until WM_QUIT or an empty queue and does not wait for more. Other messages are
// dispatched on the way, and code is written only if WM_QUIT was found. The quit is removed, so it
// cannot reach a later test.
bool quitPosted(WPARAM* code) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            *code = message.wParam;
            return true;
        }
        DispatchMessageW(&message);
    }
    return false;
}

} // namespace

TEST(createdAtTheMonitorScale) {
    struct Row {
        UINT dpi;
        Rect expected;
    };
    // Position and size are both multiplied by dpi / 96. At 120 dpi that is 1.25: 10 becomes 12.5
    // and is cut to 12, 1280 becomes 1600 and 720 becomes 900.
    const Row rows[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}},
        {144, {15, 15, 1920, 1080}},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = std::to_string(row.dpi) + " dpi";
        StandinEngine engine;
        engine.dpi = row.dpi;
        EngineWindow window(engine, EngineProject::fromFolder(L"data"));
        CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
        CHECK_EQ(outerRect(window.windowHandle()), row.expected);
        wchar_t title[32] = {};
        GetWindowTextW(window.windowHandle(), title, 32);
        CHECK(std::wstring(title) == L"Tarvo");
        const LONG style = GetWindowLongW(window.windowHandle(), GWL_STYLE);
        // The constant is several style bits; all of them have to be set, and other bits are
        // ignored.
        CHECK_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
        CHECK(GetParent(window.windowHandle()) == nullptr);
    }
}

TEST(scaledNumbersAreTruncated) {
    // 1.75: 10 -> 17.5, 101 -> 176.75, 51 -> 89.25.
    Win32Window window([](HMONITOR) -> UINT { return 168; });
    CHECK(window.create(L"scaled", {10, 10}, {101, 51}));
    CHECK_EQ(outerRect(window.windowHandle()), (Rect{17, 17, 176, 89}));
}

TEST(hiddenUntilTheFirstFrame) {
    StandinEngine engine;
    EngineWindow window(engine, EngineProject::fromFolder(L"data"));
    CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
    HWND main = window.windowHandle();
    const Rect client = clientRect(main);
    // The order counts: the callback is registered before the redraw is asked for, otherwise a
    // frame could finish with nobody there to show the window.
    const std::vector<std::string> expectedLog = {"view " + std::to_string(client.width) + "x" +
                                                      std::to_string(client.height),
                                                  "plugins", "next frame callback", "redraw"};
    CHECK_EQ(engine.log, expectedLog);
    CHECK(!IsWindowVisible(main));

    HWND view = engine.lastView->nativeWindow();
    CHECK(GetParent(view) == main);
    CHECK_EQ(childRect(view), client);

    engine.lastView->finishFrame();
    CHECK(IsWindowVisible(main));
    // Shown at its normal size, neither minimized nor maximized.
    CHECK(!IsIconic(main) && !IsZoomed(main));
}

TEST(closingPostsQuitWithZeroAndReleasesTheView) {
    StandinEngine engine;
    {
        EngineWindow window(engine, EngineProject::fromFolder(L"data"));
        CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
        window.setQuitOnClose(true);
        engine.lastView->finishFrame();
        // Sent, not posted: the window is destroyed and the view released by the time this
        // returns.
        SendMessageW(window.windowHandle(), WM_CLOSE, 0, 0);
        CHECK(window.windowHandle() == nullptr);
        CHECK_EQ(engine.log.back(), std::string("release"));
        // Starts at a value other than 0, so the 0 checked below must come from the quit message.
        WPARAM code = 99;
        CHECK(quitPosted(&code));
        CHECK_EQ(code, static_cast<WPARAM>(0));
    }
    // Only once, although the window object went after the window.
    int releases = 0;
    // Counted outside the block above, after the window object's destructor has run as well.
    for (const std::string& entry : engine.log)
        releases += entry == "release";
    CHECK_EQ(releases, 1);
}

TEST(closingWithoutQuitOnCloseKeepsTheLoop) {
    StandinEngine engine;
    EngineWindow window(engine, EngineProject::fromFolder(L"data"));
    CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
    SendMessageW(window.windowHandle(), WM_CLOSE, 0, 0);
    WPARAM code = 0;
    // The window is gone, but without setQuitOnClose nothing asks the message loop to end.
    CHECK(!quitPosted(&code));
}

TEST(windowClassLivesWithTheWindowObjects) {
    // Holds only if no window object from an earlier test is left. The check after the two
    // constructors shows that the class comes with the first create(), not with the object.
    CHECK(!classRegistered());
    auto first = std::make_unique<Win32Window>();
    auto second = std::make_unique<Win32Window>();
    CHECK(!classRegistered());
    CHECK(first->create(L"first", {10, 10}, {200, 100}));
    CHECK(second->create(L"second", {20, 20}, {200, 100}));

    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    CHECK(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::kWindowClassName, &info));
    CHECK_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    // Without a background brush Windows does not erase the client area by itself.
    CHECK(info.hbrBackground == nullptr);
    CHECK(info.lpszMenuName == nullptr);
    CHECK_EQ(info.cbClsExtra, 0);
    CHECK_EQ(info.cbWndExtra, 0);
    CHECK(info.hIcon != nullptr);
    CHECK(info.hCursor == LoadCursorW(nullptr, IDC_ARROW));

    // Destroying a window keeps the class while its object lives.
    DestroyWindow(first->windowHandle());
    CHECK(classRegistered());
    // Of the two objects one is left, so the class has to stay; it goes only when second is reset
    // too.
    first.reset();
    CHECK(classRegistered());
    second.reset();
    CHECK(!classRegistered());

    // And it comes back with the next window.
    Win32Window third;
    CHECK(third.create(L"third", {10, 10}, {200, 100}));
    CHECK(classRegistered());
}

TEST(nonClientCreateBindsTheObject) {
    Win32Window window;
    CHECK(window.create(L"bound", {10, 10}, {200, 100}));
    HWND handle = window.windowHandle();
    CHECK(handle != nullptr);
    // The window keeps the address of its object, so the object must not move while the window
    // exists.
    CHECK_EQ(GetWindowLongPtrW(handle, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&window));
    wchar_t name[64] = {};
    GetClassNameW(handle, name, 64);
    CHECK(std::wstring(name) == L"HOST_MAIN_WINDOW");
}

TEST(dpiChangeMovesToTheSuggestedRectangle) {
    StandinEngine engine;
    EngineWindow window(engine, EngineProject::fromFolder(L"data"));
    CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
    engine.lastView->finishFrame();
    HWND main = window.windowHandle();
    // The rectangle comes with WM_DPICHANGED through a pointer. It has to be taken as it is: 1600
    // x 900 is already 1280 x 720 at 120 dpi, and scaling it once more would give 2000 x 1125.
    RECT suggested{40, 30, 40 + 1600, 30 + 900};
    CHECK_EQ(SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(120, 120),
                          reinterpret_cast<LPARAM>(&suggested)),
             static_cast<LRESULT>(0));
    CHECK_EQ(outerRect(main), (Rect{40, 30, 1600, 900}));
    // The size change reached the view too.
    CHECK_EQ(childRect(engine.lastView->nativeWindow()), clientRect(main));
}

TEST(resizingKeepsTheViewFillingTheClientArea) {
    StandinEngine engine;
    EngineWindow window(engine, EngineProject::fromFolder(L"data"));
    CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
    engine.lastView->finishFrame();
    HWND main = window.windowHandle();
    // Goes smaller, then larger than the first size, with odd numbers in between.
    const SIZE sizes[] = {{800, 600}, {333, 211}, {1500, 1000}};
    for (const SIZE& size : sizes) {
        win32test::currentRow() = std::to_string(size.cx) + "x" + std::to_string(size.cy);
        // The size message is handled before SetWindowPos returns, so the view can be compared at
        // once.
        SetWindowPos(main, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        CHECK_EQ(outerRect(main).width, static_cast<int>(size.cx));
        CHECK_EQ(childRect(engine.lastView->nativeWindow()), clientRect(main));
    }
}

TEST(activationFocusesTheView) {
    StandinEngine engine;
    EngineWindow window(engine, EngineProject::fromFolder(L"data"));
    CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
    engine.lastView->finishFrame();
    HWND main = window.windowHandle();
    // Takes the focus away from the view first, so the last check can pass only if the activation
    // gave it back.
    SetFocus(main);
    CHECK(GetFocus() == main);
    SendMessageW(main, WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(GetFocus() == engine.lastView->nativeWindow());
}

TEST(theEngineSeesMessagesFirst) {
    StandinEngine engine;
    EngineWindow window(engine, EngineProject::fromFolder(L"data"));
    CHECK(window.create(L"Tarvo", {10, 10}, {1280, 720}));
    HWND main = window.windowHandle();
    // The answer 42 is the view controller's; it has to come back as the window's own result.
    CHECK_EQ(SendMessageW(main, StandinViewController::kHandledMessage, 0, 0),
             static_cast<LRESULT>(42));
    SendMessageW(main, WM_FONTCHANGE, 0, 0);
    CHECK_EQ(engine.log.back(), std::string("fonts"));
}

// Covers two failures: the engine gives no view controller, or gives one whose view has no window.
// In both, create() has to return false, and neither the window nor its class may outlive the
// object.
TEST(noViewMeansNoWindow) {
    struct Row {
        const char* name;
        bool controller;
    };
    const Row rows[] = {{"no view controller", false}, {"a view controller without a view", true}};
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        StandinEngine engine;
        engine.canCreateView = row.controller;
        engine.viewHasWindow = false;
        {
            // The block ends the window object before the checks that follow it.
            EngineWindow window(engine, EngineProject::fromFolder(L"data"));
            CHECK(!window.create(L"Tarvo", {10, 10}, {1280, 720}));
        }
        // The hidden window went with its object.
        CHECK(FindWindowW(Win32Window::kWindowClassName, nullptr) == nullptr);
        CHECK(!classRegistered());
    }
}

WIN32_TEST_MAIN
