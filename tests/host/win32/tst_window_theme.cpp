/*
 * Checks that Win32Window passes the user's light or dark setting on to the window attribute
 * function. The tests write the setting into the registry, create a window or send it a message,
 * and compare the values that recordAttribute collected in the shared calls list. That list grows
 * until a test clears it, so a test clears it after changing the setting and before the step it
 * measures.
 */
#include "host/win32/win32_window.h"
#include "host/win32/window_theme.h"
#include "tests/host/win32/win32_test.h"

#include <optional>

namespace {

struct AttributeCall {
    DWORD attribute;
    BOOL value;
    DWORD size;
};

// Global because recordAttribute is a plain function and has no object to keep its records in.
std::vector<AttributeCall> calls;

// Stands in for the system call. The value is copied out during the call, and S_OK tells the
// caller that the attribute was accepted.
HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
    calls.push_back({attribute, *static_cast<const BOOL*>(value), size});
    return S_OK;
}

// The user's setting in this (test) Wine prefix; nullopt removes it.
void setLightTheme(std::optional<DWORD> value) {
    if (value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, WindowTheme::kPersonalizeKey,
                        WindowTheme::kLightThemeValue, REG_DWORD, &*value, sizeof(DWORD));
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, WindowTheme::kPersonalizeKey,
                           WindowTheme::kLightThemeValue);
    }
}

// A set value of the wrong type cannot be read as the setting.
void setLightThemeText(const wchar_t* text) {
    // The size counts bytes and includes the terminating null: L"0" gives (1 + 1) * 2 = 4, the
    // same as a DWORD, so only the type REG_SZ tells the two apart.
    RegSetKeyValueW(HKEY_CURRENT_USER, WindowTheme::kPersonalizeKey, WindowTheme::kLightThemeValue,
                    REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

// The dark-mode values set so far, in order.
std::vector<int> darkModeCalls() {
    std::vector<int> values;
    for (const AttributeCall& call : calls) {
        CHECK_EQ(call.attribute, WindowTheme::kImmersiveDarkModeAttribute);
        CHECK_EQ(call.size, static_cast<DWORD>(4));
        values.push_back(call.value);
    }
    return values;
}

// Declare it first in a test: it is then destroyed last, after the window, so recordAttribute
// stays in place for the window's whole life.
struct Setup {
    Setup() {
        WindowTheme::setWindowAttributeFunction(recordAttribute);
        calls.clear();
    }
    ~Setup() {
        WindowTheme::setWindowAttributeFunction(nullptr);
        setLightTheme(std::nullopt);
    }
};

} // namespace

TEST(titleBarFollowsTheSettingAtCreation) {
    Setup setup;
    struct Row {
        const char* name;
        std::optional<DWORD> value;
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"dark (0)", 0u, {1}},
        {"light (1)", 1u, {0}},
        {"any other value (2)", 2u, {0}},
        {"missing", std::nullopt, {}},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = row.name;
        setLightTheme(row.value);
        calls.clear();
        // A new window for each row, because the setting is examined at creation.
        Win32Window window;
        CHECK(window.create(L"theme", {10, 10}, {300, 200}));
        CHECK_EQ(darkModeCalls(), row.expected);
    }

    win32test::currentRow() = "text value";
    setLightThemeText(L"0");
    calls.clear();
    Win32Window window;
    CHECK(window.create(L"theme", {10, 10}, {300, 200}));
    CHECK_EQ(darkModeCalls(), std::vector<int>{});
}

TEST(aChangedSettingIsAppliedAgain) {
    Setup setup;
    setLightTheme(1u);
    Win32Window window;
    CHECK(window.create(L"theme", {10, 10}, {300, 200}));
    HWND handle = window.windowHandle();
    CHECK_EQ(darkModeCalls(), std::vector<int>{0});

    setLightTheme(0u);
    calls.clear();
    // SendMessageW returns only after the window has handled the message, so the calls can be
    // checked at once.
    SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    CHECK_EQ(darkModeCalls(), std::vector<int>{1});

    setLightTheme(1u);
    calls.clear();
    SendMessageW(handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    CHECK_EQ(darkModeCalls(), std::vector<int>{0});

    // Other setting changes leave the title bar alone.
    setLightTheme(0u);
    calls.clear();
    SendMessageW(handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
    SendMessageW(handle, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    CHECK_EQ(darkModeCalls(), std::vector<int>{});

    // Once removed, a colourisation change no longer touches it.
    setLightTheme(std::nullopt);
    // The list needs no clearing here, as the check just above proved it empty.
    SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    CHECK_EQ(darkModeCalls(), std::vector<int>{});
}

WIN32_TEST_MAIN
