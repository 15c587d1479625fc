#include "qel_app_utils/network/qel_network_manager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

namespace {

QNetworkAccessManager* shared = nullptr;

void deleteShared() {
    delete shared;
    shared = nullptr;
}

} // namespace

QNetworkAccessManager* QelNetworkManager::instance() {
    Q_ASSERT(QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!shared) {
        shared = new QNetworkAccessManager;
        // Post routines run first thing in ~QCoreApplication, while the event loop's parts
        // are still there; a child of the application would only go later.
        qAddPostRoutine(deleteShared);
    }
    return shared;
}

QNetworkReply* QelNetworkManager::post(const QNetworkRequest& request, const QByteArray& body,
                                       QObject* owner) {
    QNetworkReply* reply = instance()->post(request, body);
    // Deleted, not aborted: whoever waits for it sees it gone, as when a client's own manager
    // went away with it.
    QObject::connect(owner, &QObject::destroyed, reply, [reply] { delete reply; });
    return reply;
}
