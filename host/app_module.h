#pragma once

#include "qel_gpt_desktop/module_api.h"

#include <QLibrary>
#include <QString>

// The application module's library, loaded from exactly one file: data/app.so beside the
// program (a DLL by that name on Windows). No other name is tried.
class AppModule {
public:
    // <program folder>/data/app.so.
    static QString defaultPath();

    // Loads the file and resolves the module's entry; null, with errorString() saying why,
    // when the file is missing or is not a module.
    TarvoModuleMain load(const QString& path);
    QString errorString() const { return _error; }

private:
    QLibrary _library;
    QString _error;
};
