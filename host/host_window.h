#pragma once

#include <QWidget>

// The main window: created hidden at a logical geometry; shown once the module has drawn its
// first screen. Closing it ends the program.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QPoint kOrigin{10, 10};
    static constexpr QSize kSize{1280, 720};

    explicit HostWindow(QWidget* parent = nullptr);
    // Replaces the content by a plain text with the reason start-up failed.
    void showStartFailure(const QString& reason);
};
