/*
 * Carries the user's light or dark choice from the registry to a window's title bar, through a
 * function pointer that can be swapped. The message check only reports that the choice may have
 * changed; the caller then has to run apply again.
 */
#include "host/win32/window_theme.h"

#include <dwmapi.h>

#include <cwchar>

namespace {

// Returns a reference, so an assignment through it changes what later calls of apply use.
WindowTheme::SetWindowAttribute& setAttribute() {
    static WindowTheme::SetWindowAttribute function = DwmSetWindowAttribute;
    return function;
}

} // namespace

void WindowTheme::apply(HWND window) {
    DWORD light = 0;
    DWORD size = sizeof(light);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue,
                                        RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS)
        return;
    // A four-byte BOOL, matching the size passed below: 0 gives TRUE, 1 gives FALSE.
    const BOOL dark = light == 0;
    setAttribute()(window, kImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

bool WindowTheme::isThemeChange(UINT message, LPARAM lparam) {
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        return true;
    // Switching light/dark in the settings broadcasts this one; the colourisation message
    // alone does not come with it.
    if (message == WM_SETTINGCHANGE && lparam) {
        const auto* area = reinterpret_cast<const wchar_t*>(lparam);
        return std::wcscmp(area, L"ImmersiveColorSet") == 0;
    }
    return false;
}

void WindowTheme::setWindowAttributeFunction(SetWindowAttribute function) {
    setAttribute() = function ? function : DwmSetWindowAttribute;
}
