#pragma once

#include <windows.h>

// The title bar follows the user's light or dark app setting.
class WindowTheme {
public:
    using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

    // Reads AppsUseLightTheme; when it can be read, sets the immersive dark mode attribute to
    // (value == 0). When it cannot, the title bar is left alone.
    static void apply(HWND window);
    // The messages after which the setting may have changed.
    static bool isThemeChange(UINT message, LPARAM lparam);
    // Tests observe the attribute calls; null restores DwmSetWindowAttribute.
    static void setWindowAttributeFunction(SetWindowAttribute function);

    static constexpr DWORD kImmersiveDarkModeAttribute = 20;
    static constexpr const wchar_t* kPersonalizeKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t* kLightThemeValue = L"AppsUseLightTheme";
};
