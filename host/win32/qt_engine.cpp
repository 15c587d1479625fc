#include "host/win32/qt_engine.h"

#include "host/host_window.h"
#include "host/win32/module_library.h"
#include "host/win32/win32_window.h"
#include "qel_gpt_desktop/module_api.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace {

class QtEngineView : public EngineViewController {
public:
    explicit QtEngineView(QtEngine& engine) : _engine(engine) {}

    ~QtEngineView() override {
        // The module's widgets go with their window; the foreign wrapper leaves the host's
        // window alone.
        delete _content;
        delete _hostWindow;
    }

    bool start(const EngineProject& project, HWND host) {
        // The host says why to people, with the file and the system's own reason.
        if (!_module.load(project.modulePath, kTarvoModuleEntry)) {
            _engine.reportModuleFailure(_module.failure());
            return false;
        }
        const auto entry =
            reinterpret_cast<TarvoModuleMain>(reinterpret_cast<void*>(_module.entry()));

        // A native child of the host's window: the host moves and focuses it.
        _content = new HostWindow;
        _content->setWindowFlags(Qt::FramelessWindowHint);
        _content->setAttribute(Qt::WA_NativeWindow);
        _content->winId();
        _hostWindow = QWindow::fromWinId(reinterpret_cast<WId>(host));
        _content->windowHandle()->setParent(_hostWindow);
        _content->show();

        _host.window = _content;
        for (const std::string& argument : project.entryArguments)
            _host.arguments.append(QString::fromStdString(argument));
        _host.firstScreenShown = [this] { firstScreenReady(); };
        _host.startFailed = [this](const QString& reason) {
            _engine.reportStartFailure();
            _content->showStartFailure(reason);
            firstScreenReady();
        };
        entry(&_host);
        return true;
    }

    HWND nativeWindow() const override {
        return _content ? reinterpret_cast<HWND>(_content->winId()) : nullptr;
    }

    // The module carries its own native services (Firebase over REST, QtKeychain, the system
    // browser through Qt): nothing to register with the engine.
    void registerPlugins() override {}

    void setNextFrameCallback(std::function<void()> callback) override {
        _nextFrame = std::move(callback);
        if (_firstScreen)
            scheduleFrame();
    }

    void forceRedraw() override {
        if (_content)
            _content->update();
    }

    // Qt's own windows get their messages from Qt; the top-level window is the host's.
    std::optional<LRESULT> handleTopLevelMessage(HWND, UINT, WPARAM, LPARAM) override {
        return std::nullopt;
    }

    // Handed on to Qt's window, which only child windows of the host would not see otherwise.
    void reloadSystemFonts() override {
        if (_content)
            SendMessageW(nativeWindow(), WM_FONTCHANGE, 0, 0);
    }

private:
    void firstScreenReady() {
        _firstScreen = true;
        scheduleFrame();
    }

    // The host's window is still hidden, so Qt cannot paint into it yet: the frame is shown
    // once the first screen is built and its layout has settled (posted events first).
    void scheduleFrame() {
        if (!_nextFrame || !_content)
            return;
        QTimer::singleShot(0, _content, [this] {
            auto callback = std::move(_nextFrame);
            _nextFrame = nullptr;
            if (callback)
                callback();
        });
    }

    QtEngine& _engine;
    ModuleLibrary _module;
    TarvoHost _host;
    QPointer<HostWindow> _content;
    QWindow* _hostWindow = nullptr;
    std::function<void()> _nextFrame;
    bool _firstScreen = false;
};

} // namespace

QtEngine::QtEngine() = default;

QtEngine::~QtEngine() = default;

std::unique_ptr<EngineViewController> QtEngine::createViewController(const EngineProject& project,
                                                                     int, int, HWND host) {
    if (!_application) {
        // Qt takes its own options (-style, ...) from this copy; the module gets the full list.
        _arguments = {"Tarvo"};
        _arguments.insert(_arguments.end(), project.entryArguments.begin(),
                          project.entryArguments.end());
        for (std::string& argument : _arguments)
            _argv.push_back(argument.data());
        _argv.push_back(nullptr);
        _argc = static_cast<int>(_arguments.size());
        _application = std::make_unique<QApplication>(_argc, _argv.data());
        QApplication::setApplicationName(QStringLiteral("Tarvo"));
        // The host's window ends the program through the quit message, not Qt's last window.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    auto view = std::make_unique<QtEngineView>(*this);
    if (!view->start(project, host))
        return nullptr;
    return view;
}

UINT QtEngine::monitorDpi(HMONITOR monitor) {
    return Win32Window::systemMonitorDpi(monitor);
}

// Qt writes through the C runtime's standard streams, which the console set-up reopened.
void QtEngine::resyncOutputStreams() {}

int QtEngine::run() {
    if (!_application)
        return 1;
    const int status = QApplication::exec();
    return _startFailed ? 1 : status;
}
