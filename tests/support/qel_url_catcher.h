#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Takes the addresses the program asks the system browser to open, once registered with
// QDesktopServices::setUrlHandler(scheme, &catcher, "open").
class QelUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};
