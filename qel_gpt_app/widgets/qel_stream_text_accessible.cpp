/*
 * Connects QelStreamText to Qt's accessibility: a factory makes the interface when Qt asks for
 * one, and the text is read from the widget at each call, so no copy can go stale.
 */
#include "qel_gpt_app/widgets/qel_stream_text_accessible.h"

#include "qel_gpt_app/widgets/qel_stream_text.h"

namespace {

QAccessibleInterface* streamTextFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QelStreamText"))
        if (auto* view = qobject_cast<QelStreamText*>(object))
            return new QelStreamTextAccessible(view);
    // Null lets Qt go on to other factories.
    return nullptr;
}

} // namespace

QelStreamTextAccessible::QelStreamTextAccessible(QelStreamText* view)
    : QAccessibleWidget(view, QAccessible::Paragraph) {}

void QelStreamTextAccessible::install() {
    // The static initializer runs once, however many widgets call install().
    static const bool installed = [] {
        QAccessible::installFactory(streamTextFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

void* QelStreamTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast picks the text base's own address, which can differ from this under multiple
    // inheritance.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State QelStreamTextAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.busy = true; // still coming in
    return s;
}

QString QelStreamTextAccessible::readableText() const {
    return static_cast<QelStreamText*>(widget())->text();
}
