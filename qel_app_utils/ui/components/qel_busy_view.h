#pragma once

#include <QWidget>

// A page-sized view with a busy indicator in its middle: what a screen shows while the
// answer it waits for has not arrived.
class QelBusyView : public QWidget {
    Q_OBJECT
public:
    explicit QelBusyView(const QString& objectName, QWidget* parent = nullptr);
};
