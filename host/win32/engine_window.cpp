/*
 * Ties the life of an engine view to a top-level window. Creation builds the view at the client
 * area's size, embeds its native window and leaves the top-level window hidden until the
 * next-frame callback shows it. Messages go to the view first and reach the base window only when
 * the view gives no result.
 */
#include "host/win32/engine_window.h"

EngineWindow::EngineWindow(UiEngine& engine, EngineProject project)
    : Win32Window([&engine](HMONITOR monitor) { return engine.monitorDpi(monitor); }),
      _engine(engine), _project(std::move(project)) {}

EngineWindow::~EngineWindow() {
    // The base destructor would only run the base hook.
    _viewController.reset();
}

bool EngineWindow::onCreate() {
    if (!Win32Window::onCreate())
        return false;

    const RECT frame = clientArea();
    // An old view is gone before the new one is built; the assignment alone would destroy it
    // afterwards.
    _viewController.reset();
    _viewController = _engine.createViewController(_project, frame.right - frame.left,
                                                   frame.bottom - frame.top, windowHandle());
    if (!_viewController || !_viewController->nativeWindow())
        return false;

    _viewController->registerPlugins();
    setChildContent(_viewController->nativeWindow());
    // Set before the redraw is forced, so that the frame finds its callback.
    _viewController->setNextFrameCallback([this] { show(); });
    // The first frame may already be done; this makes sure another one comes.
    _viewController->forceRedraw();
    return true;
}

void EngineWindow::onDestroy() {
    _viewController.reset();
}

LRESULT EngineWindow::messageHandler(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
    if (_viewController) {
        // The optional is tested, not its value: a result of 0 also ends the handling here.
        if (const auto result =
                _viewController->handleTopLevelMessage(window, message, wparam, lparam))
            return *result;
    }
    if (message == WM_FONTCHANGE && _viewController)
        _viewController->reloadSystemFonts();
    return Win32Window::messageHandler(window, message, wparam, lparam);
}
