#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What the program hands the module's entry: the window to fill, the command-line arguments
// (without the program path) and the two ways start-up ends.
struct TarvoHost {
    QWidget* window = nullptr;
    QStringList arguments;
    std::function<void()> firstScreenShown;
    std::function<void(const QString& reason)> startFailed;
};

using TarvoModuleMain = void (*)(TarvoHost* host);
inline constexpr const char* kTarvoModuleEntry = "tarvo_module_main";
