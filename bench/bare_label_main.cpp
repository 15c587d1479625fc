// The baseline of the start-up benchmark: a bare Qt Widgets program showing one label, ending
// once its first frame is painted.
#include <QApplication>
#include <QEvent>
#include <QLabel>

namespace {
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && static_cast<QWidget*>(watched)->isVisible())
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Tarvo"));
    label.resize(1280, 720);
    label.installEventFilter(new QuitAfterFirstPaint(&app));
    label.show();
    return app.exec();
}
