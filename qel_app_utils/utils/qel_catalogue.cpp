#include "qel_app_utils/utils/qel_catalogue.h"

#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// The toolkit's own texts (context menus, standard buttons) in the catalogue's locale.
void installToolkitTranslations(const QLocale& locale) {
    static QTranslator* installed = nullptr;
    if (installed || !QCoreApplication::instance())
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
        qCWarning(lcDiag).noquote() << "QelCatalogue toolkit translations not found in" << dir;
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace

QelCatalogue& QelCatalogue::instance() {
    static QelCatalogue catalogue;
    return catalogue;
}

QString QelCatalogue::fileOf(const QLocale& locale) {
    // The tag's parts joined by "-"; for Russian alone the tag is "ru".
    const QString tag = locale.language() == QLocale::Russian
                            ? QStringLiteral("ru")
                            : locale.name().replace(QLatin1Char('_'), QLatin1Char('-'));
    return QStringLiteral("assets/translations/%1.json").arg(tag);
}

void QelCatalogue::init(const QString& assetRoot, const QLocale& requested) {
    // Only Russian is supported, so any other request falls back to it.
    Q_UNUSED(requested);
    const QLocale russian(QLocale::Russian);
    const QString path = assetRoot + QLatin1Char('/') + fileOf(russian);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QelConfigError(QStringLiteral("Translation file %1 cannot be read: %2")
                                 .arg(path, file.errorString()));
    QelJson root;
    try {
        root = QelJsonRead::parse(file.readAll());
    } catch (const QelError& e) {
        throw QelConfigError(QStringLiteral("Translation file %1: %2").arg(path, e.description()));
    }
    if (!root.is_object())
        throw QelConfigError(QStringLiteral("Translation file %1 is not a JSON object").arg(path));
    _root = std::move(root);
    _locale = russian;
    _loaded = true;
    QLocale::setDefault(russian);
    installToolkitTranslations(russian);
}

QString QelCatalogue::text(const QString& key) const {
    const QelJson* node = &_root;
    for (const QString& part : key.split(QLatin1Char('.'))) {
        // A text has no members: "billing.balance.x" is missing, not "billing.balance".
        if (!node->is_object()) {
            node = nullptr;
            break;
        }
        auto it = node->find(part.toStdString());
        if (it == node->end()) {
            node = nullptr;
            break;
        }
        node = &*it;
    }
    // A whole key may itself contain dots that are not nesting ("Billing Error: " style keys).
    if (!node || !node->is_string()) {
        auto it = _root.is_object() ? _root.find(key.toStdString()) : _root.end();
        if (_root.is_object() && it != _root.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
        qCWarning(lcDiag).noquote() << "QelCatalogue missing key:" << key;
        return key;
    }
    return QString::fromStdString(node->get<std::string>());
}
