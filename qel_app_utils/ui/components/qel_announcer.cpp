#include "qel_app_utils/ui/components/qel_announcer.h"

#include "qel_app_utils/ui/components/qel_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* announcerFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QelAnnouncer") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

} // namespace

QelAnnouncer::QelAnnouncer(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    Q_UNUSED(installed)
    setObjectName(QStringLiteral("qelAnnouncer"));
    setFixedSize(0, 0);
    setFocusPolicy(Qt::NoFocus);
    // Out of the tree until it has something to say.
    hide();
}

void QelAnnouncer::announce(const QString& text) {
    ++_count;
    setAccessibleName(text);
    // Showing again is what makes a reader present it, the same text too.
    hide();
    show();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QelAccessible::notify(&alert);
}
