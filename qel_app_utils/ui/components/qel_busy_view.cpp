/*
 * Builds a thin, textless progress bar in the theme's colours and centres it in the view.
 */
#include "qel_app_utils/ui/components/qel_busy_view.h"

#include "qel_app_utils/ui/components/qel_theme.h"

#include <QProgressBar>
#include <QVBoxLayout>

QelBusyView::QelBusyView(const QString& objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(objectName);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0); // busy indicator
    bar->setTextVisible(false);
    bar->setFixedSize(160, 4);
    // The colours are read once, while the view is built.
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; }"
                                      "QProgressBar::chunk { background: %2; }")
                           .arg(QelTheme::css(QelTheme::colors().primaryContainer),
                                QelTheme::css(QelTheme::colors().primary)));
    // Equal stretches above and below share the spare height, which keeps the bar in the middle at
    // any size.
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addStretch(1);
}
