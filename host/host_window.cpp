/*
 * Sets up the main window with an empty, margin-free layout, and can swap its content for an error
 * text.
 */
#include "host/host_window.h"

#include <QLabel>
#include <QVBoxLayout>

HostWindow::HostWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hostWindow"));
    setWindowTitle(QStringLiteral("Tarvo"));
    // Logical units: Qt scales them by the screen's device pixel ratio.
    setGeometry(QRect(kOrigin, kSize));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void HostWindow::showStartFailure(const QString& reason) {
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // deleteLater leaves the deletion to the event loop; the label is created after the list was
    // taken, so it survives.
    for (QWidget* child : children)
        child->deleteLater();
    auto* label = new QLabel(QStringLiteral("Tarvo could not start.\n\n%1").arg(reason), this);
    label->setObjectName(QStringLiteral("startFailure"));
    // Markup characters in the reason are shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout()->addWidget(label);
    show();
}
