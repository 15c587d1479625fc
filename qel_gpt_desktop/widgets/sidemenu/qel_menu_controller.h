#pragma once

#include <QObject>

// The current page of the side menu, shared by the menu and the shell that follows it.
class QelMenuController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int page() const { return _page; }
    void setPage(int page);

signals:
    void pageChanged(int page);

private:
    int _page = 0;
};
