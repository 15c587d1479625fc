#include "host/app_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString AppModule::defaultPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/app.so"));
}

TarvoModuleMain AppModule::load(const QString& path) {
    // QLibrary would go on to lib-prefixed and suffixed names when the file is missing.
    if (!QFileInfo(path).isFile()) {
        _error = path + QStringLiteral(": no such file");
        return nullptr;
    }
    _library.setFileName(QFileInfo(path).absoluteFilePath());
    _library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    auto entry = reinterpret_cast<TarvoModuleMain>(_library.resolve(kTarvoModuleEntry));
    if (!entry)
        _error = _library.errorString();
    return entry;
}
