/*
 * Checks the text catalogue: loading from an asset root, lookup by dotted key, and refusal of bad
 * files. Most tests load the shared instance, which qelTr reads, and initialise it again
 * themselves, so they do not depend on each other's order. The bad file test uses its own instance
 * and a temporary root instead, leaving the shared one alone.
 */
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void otherLocaleGivesRussian_data() {
        QTest::addColumn<QLocale>("requested");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("Ukrainian") << QLocale(QLocale::Ukrainian, QLocale::Ukraine);
        QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia);
    }

    // Whatever locale is asked for, the catalogue ends up Russian.
    void otherLocaleGivesRussian() {
        QFETCH(QLocale, requested);
        QelCatalogue& catalogue = QelCatalogue::instance();
        catalogue.init(QelPaths::assetRoot(), requested);
        QVERIFY(catalogue.isLoaded());
        QCOMPARE(catalogue.locale().language(), QLocale::Russian);
        // A default-constructed QLocale is the application's default, so init must have made that
        // Russian too, for numbers and dates formatted with it.
        QCOMPARE(QLocale().language(), QLocale::Russian);
        QCOMPARE(qelTr(QStringLiteral("copyComplete")),
                 QStringLiteral("Скопировано в буфер обмена"));
    }

    void nestedAndMissingKeys() {
        QelCatalogue::instance().init(QelPaths::assetRoot());
        QCOMPARE(qelTr(QStringLiteral("billing.balance")), QStringLiteral("Баланс"));
        QCOMPARE(qelTr(QStringLiteral("navigation.chat")), QStringLiteral("Чат"));
        // Has to come before the lookup. It also makes the warning compulsory, as the test fails
        // if an announced message never arrives.
        QTest::ignoreMessage(QtWarningMsg, "QelCatalogue missing key: no.such.key");
        QCOMPARE(qelTr(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
        // A key naming a group rather than a text is missing too.
        QTest::ignoreMessage(QtWarningMsg, "QelCatalogue missing key: billing");
        QCOMPARE(qelTr(QStringLiteral("billing")), QStringLiteral("billing"));
        // billing.balance is itself a text, so a key that goes on below it finds nothing and comes
        // back unchanged.
        QTest::ignoreMessage(QtWarningMsg, "QelCatalogue missing key: billing.balance.x");
        QCOMPARE(qelTr(QStringLiteral("billing.balance.x")), QStringLiteral("billing.balance.x"));
    }

    void fileOfLocale() {
        QCOMPARE(QelCatalogue::fileOf(QLocale(QLocale::Russian)),
                 QStringLiteral("assets/translations/ru.json"));
        QCOMPARE(QelCatalogue::fileOf(QLocale(QLocale::Russian, QLocale::Russia)),
                 QStringLiteral("assets/translations/ru.json"));
    }

    void toolkitTextsInRussian() {
        QelCatalogue::instance().init(QelPaths::assetRoot());
        // A text of the toolkit's own context menu of text fields.
        QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "&Copy"),
                 QStringLiteral("&Копировать"));
    }

    void badFileIsConfigError_data() {
        QTest::addColumn<QByteArray>("bytes"); // null: no file
        // A null array differs from an empty one: it makes the test write no file at all.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("malformed") << QByteArray("{\"a\": ");
        // Valid JSON, but the top level has to be an object with keys.
        QTest::newRow("not an object") << QByteArray("[\"a\"]");
    }

    void badFileIsConfigError() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("assets/translations/ru.json"));
        if (!bytes.isNull()) {
            // QFile creates a file but not its folders, so they are made first.
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Leaving this block closes the file, so the bytes are on disk before init reads them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QelCatalogue catalogue;
        try {
            catalogue.init(root.path());
            // Reached only if init returns normally.
            QFAIL("a bad catalogue was accepted");
        } catch (const QelConfigError& e) {
            // The description has to name the file, so that the user can tell which one is at
            // fault.
            QVERIFY2(e.description().contains(path), e.what());
        }
        // A failed init must not leave the catalogue claiming to be loaded.
        QVERIFY(!catalogue.isLoaded());
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
