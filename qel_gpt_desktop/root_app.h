#pragma once

#include <QWidget>

// The root: chooses between the sign-in screen and the desktop shell for the process's life.
class ChatApp : public QWidget {
    Q_OBJECT
public:
    explicit ChatApp(QWidget* parent = nullptr);
};
