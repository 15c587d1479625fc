// The baseline of the start-up benchmark: a bare Qt Widgets program showing one label, ending
// once its first frame is painted.
#include "host/quit_after_first_paint.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Tarvo"));
    label.resize(1280, 720);
    new QuitAfterFirstPaint(&label);
    label.show();
    return app.exec();
}
