// A stand-in application module for the program's tests: writes the arguments it was given to
// the JSON file named by TARVO_STANDIN_RECORD, shows its first screen and closes the window.
#include "qel_gpt_desktop/module_api.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGlobal>

extern "C" Q_DECL_EXPORT void tarvo_module_main(TarvoHost* host) {
    QFile record(qEnvironmentVariable("TARVO_STANDIN_RECORD"));
    if (record.open(QIODevice::WriteOnly))
        record.write(QJsonDocument(QJsonArray::fromStringList(host->arguments)).toJson());
    record.close();

    auto* layout = new QVBoxLayout(host->window);
    layout->addWidget(new QLabel(QStringLiteral("stand-in"), host->window));
    host->firstScreenShown();
    QTimer::singleShot(0, host->window, &QWidget::close);
}
