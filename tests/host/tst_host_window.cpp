#include "host/host_window.h"
#include "tests/support/qel_shown_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
        auto* label = window.findChild<QLabel*>(QStringLiteral("startFailure"));
        QVERIFY(label);
        QVERIFY(label->text().contains(QStringLiteral("/x/settings.json cannot be read")));
    }

    void startFailureReasonIsNeverMarkup() {
        HostWindow window;
        const QString reason = QStringLiteral("Bad setting <b>x</b><img src=\"probe.png\">");
        window.showStartFailure(reason);
        QCOMPARE(qelShownText(window.findChild<QLabel*>(QStringLiteral("startFailure"))),
                 QStringLiteral("Tarvo could not start.\n\n") + reason);
    }

    void missingModuleEndsWithStatusOne() {
        // The program copied into a folder without data/ finds no module beside it.
        const QString program =
            QFileInfo(qEnvironmentVariable("TARVO_DATA_DIR")).absolutePath() + "/Tarvo";
        if (!QFileInfo::exists(program))
            QSKIP("the program is not built in this tree");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("Tarvo"));
        QVERIFY(QFile::copy(program, copy));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(copy, {QStringLiteral("--first"), QStringLiteral("второй")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(process.readAllStandardError().contains("cannot load the application module"),
                 "no reason printed");
    }
};

QTEST_MAIN(TestHostWindow)
#include "tst_host_window.moc"
