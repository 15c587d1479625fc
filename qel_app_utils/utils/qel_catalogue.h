#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QLocale>
#include <QString>

// The translation catalogue: one JSON file per locale under assets/translations, texts found
// by dotted key ("billing.balance" reads member balance of object billing).
class QelCatalogue {
public:
    static QelCatalogue& instance();

    // Matches the requested locale (the system's when none) against the supported ones;
    // Russian is the only and the fallback locale. Throws QelConfigError when the file is
    // missing or malformed. Also makes Russian the default QLocale and installs the toolkit's
    // own Russian texts (qtbase_ru) when an application object exists.
    void init(const QString& assetRoot, const QLocale& requested = QLocale::system());
    bool isLoaded() const { return _loaded; }
    QLocale locale() const { return _locale; }
    // The file of a locale: "assets/translations/<tag>.json".
    static QString fileOf(const QLocale& locale);

    // The text of a key; a missing key yields the key itself and a warning.
    QString text(const QString& key) const;

private:
    QelJson _root;
    QLocale _locale{QLocale::Russian, QLocale::Russia};
    bool _loaded = false;
};

// Shorthand used by every screen.
inline QString qelTr(const QString& key) { return QelCatalogue::instance().text(key); }
