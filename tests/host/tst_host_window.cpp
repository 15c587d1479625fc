#include "host/host_window.h"
#include "tests/support/qel_shown_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An installation's layout in a temporary folder: Tarvo beside data/, with data/app.so
// copied from `module` unless that is empty.
bool makeInstallation(const QTemporaryDir& dir, const QString& module) {
    // QFile::copy carries the permissions over, so the copy can still be executed.
    if (!QFile::copy(QStringLiteral(TARVO_PROGRAM), dir.filePath(QStringLiteral("Tarvo"))))
        return false;
    if (module.isEmpty())
        return true;
    // The folder has to come first, as QFile::copy does not create missing directories.
    return QDir(dir.path()).mkdir(QStringLiteral("data")) &&
           QFile::copy(module, dir.filePath(QStringLiteral("data/app.so")));
}

// exitCode means something only when exitStatus is NormalExit, so the tests check the status
// first.
struct Run {
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QByteArray errors;
};

Run runProgram(const QTemporaryDir& dir, const QStringList& arguments,
               const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(dir.filePath(QStringLiteral("Tarvo")), arguments);
    // A program that hangs for 60 seconds is killed, which shows up as a crash exit and fails the
    // caller's status check. The second wait lets the process end before its status is read.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus(), process.exitCode(), process.readAllStandardError()};
}

// Starts from the full system environment so that the child keeps settings such as library paths,
// and changes only the platform plugin, which then needs no display.
QProcessEnvironment offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class TestHostWindow : public QObject {
    Q_OBJECT
private slots:
    void createdHiddenWithTitleAndLogicalGeometry() {
        HostWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvo"));
        QVERIFY(!window.isVisible());
        QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));
        QCOMPARE(window.pos(), QPoint(10, 10));
    }

    void startFailureShowsTheReason() {
        HostWindow window;
        window.showStartFailure(QStringLiteral("Settings file /x/settings.json cannot be read"));
        QVERIFY(window.isVisible());
        // The label is found by its object name, so renaming it in the window breaks this lookup.
        auto* label = window.findChild<QLabel*>(QStringLiteral("startFailure"));
        QVERIFY(label);
        QVERIFY(label->text().contains(QStringLiteral("/x/settings.json cannot be read")));
    }

    void startFailureReasonIsNeverMarkup() {
        HostWindow window;
        // If the label took this as rich text, the tags would vanish from what is shown; the
        // comparison expects them letter for letter.
        const QString reason = QStringLiteral("Bad setting <b>x</b><img src=\"probe.png\">");
        window.showStartFailure(reason);
        QCOMPARE(qelShownText(window.findChild<QLabel*>(QStringLiteral("startFailure"))),
                 QStringLiteral("Tarvo could not start.\n\n") + reason);
    }

    void theModuleReceivesTheProgramArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("two, in order") << QStringList{"--first", "второй аргумент"};
        // QApplication takes these out of argv; the module still gets them.
        QTest::newRow("Qt's own options") << QStringList{
            "-style", "fusion", "-qwindowgeometry", "100x100+0+0", "-reverse", "after"};
        // QProcess passes the list without a shell, so an empty argument and one holding a space
        // must each arrive as a single entry.
        QTest::newRow("empty and spaces") << QStringList{"", " ", "a b"};
    }

    void theModuleReceivesTheProgramArguments() {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(makeInstallation(dir, QStringLiteral(TARVO_STANDIN_MODULE)));
        QProcessEnvironment env = offscreen();
        const QString record = dir.filePath(QStringLiteral("arguments.json"));
        env.insert(QStringLiteral("TARVO_STANDIN_RECORD"), record);

        const Run run = runProgram(dir, arguments, env);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // The stand-in closes the window after its first screen.
        QCOMPARE(run.exitCode, 0);
        QFile file(record);
        // If the module never ran there is no record to open, and the program's own error output
        // explains why.
        QVERIFY2(file.open(QIODevice::ReadOnly), run.errors.constData());
        // Both sides become lists of variants, so the comparison covers the number of arguments
        // and their order as well as the text.
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).array().toVariantList(),
                 QVariant(arguments).toList());
    }

    void onlyDataAppSoIsLoaded_data() {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("no module") << QString();
        // These are names a library lookup may try for "app" by adding a prefix or suffix. A
        // loadable module lies under each, and the program must still fail.
        QTest::newRow("lib-prefixed name") << QStringLiteral("libapp.so");
        QTest::newRow("without suffix") << QStringLiteral("app");
    }

    void onlyDataAppSoIsLoaded() {
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(makeInstallation(dir, QString()));
        if (!fileName.isEmpty()) {
            // makeInstallation made no data folder, because it was given no module.
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("data")));
            QVERIFY(QFile::copy(QStringLiteral(TARVO_STANDIN_MODULE),
                                dir.filePath(QStringLiteral("data/") + fileName)));
        }
        const Run run = runProgram(dir, {QStringLiteral("--first")}, offscreen());
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains("cannot load the application module"), run.errors);
        QVERIFY2(run.errors.contains("data/app.so"), run.errors);
    }

    void noWindowSystemEndsWithStatusOne() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(makeInstallation(dir, QStringLiteral(TARVO_STANDIN_MODULE)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt normally aborts when its platform plugin can't start, which would be a crash exit.
        // The checks below demand an ordinary exit with code 1 and the program's own message
        // instead.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        const Run run = runProgram(dir, {}, env);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains("Tarvo: the window cannot be created"), run.errors);
    }
};

// Creates a QApplication, which the tests that build a HostWindow in this process need.
QTEST_MAIN(TestHostWindow)
#include "tst_host_window.moc"
