#pragma once

// Test fixture: accounts in the Firebase Auth Emulator through its REST and admin API, and a
// secure store in memory.

#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/firebase/default_firebase_options.h"
#include "qel_gpt_desktop/firebase/qel_secure_store.h"

#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QUuid>

#include <memory>

// A secure store that survives a "restart" while the test holds its map.
class QelMemorySecureStore : public QelSecureStore {
public:
    std::shared_ptr<QHash<QString, QByteArray>> secrets =
        std::make_shared<QHash<QString, QByteArray>>();

    QCoro::Task<std::optional<QByteArray>> read(const QString& key) override {
        if (!unavailable.isEmpty())
            co_return std::nullopt;
        if (!secrets->contains(key))
            co_return std::nullopt;
        co_return secrets->value(key);
    }
    QCoro::Task<bool> write(const QString& key, const QByteArray& secret) override {
        if (!unavailable.isEmpty())
            co_return false;
        secrets->insert(key, secret);
        co_return true;
    }
    QCoro::Task<> remove(const QString& key) override {
        if (!unavailable.isEmpty())
            throw QelSessionStoreError(unavailable);
        if (!refuseRemoval.isEmpty())
            throw QelSessionStoreError(refuseRemoval);
        secrets->remove(key);
        co_return;
    }
    // When set, remove() fails with this reason and keeps the secret.
    QString refuseRemoval;
    // When set, no store answers: nothing is read or kept, and remove() fails with this reason
    // (as a desktop without a secret-service provider does).
    QString unavailable;
};

class QelAuthEmulator {
public:
    struct Account {
        QString email;
        QString password;
        QString uid;
    };

    static QString host() { return qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"); }
    static QString projectId() { return QStringLiteral("demo-tarvo"); }

    // The installation's options with the emulator's project.
    static QelFirebaseOptions options() {
        QelFirebaseOptions o = QelSettings::instance().firebase;
        o.apiKey = QStringLiteral("test-api-key-for-the-emulator-00000000");
        o.projectId = projectId();
        return o;
    }
    static void useEmulatorSettings() {
        QelSettings s = QelSettings::instance();
        s.firebase = options();
        QelSettings::setInstance(s);
    }

    // Addresses are unique per call: test programs share one emulator and run in parallel.
    static QString uniqueEmail(const QString& tag) {
        return tag + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
               QStringLiteral("@tarvo.test");
    }

    static Account createUser(const QString& tag, bool verified = false) {
        Account a{uniqueEmail(tag),
                  QStringLiteral("pw-") + QUuid::createUuid().toString(QUuid::Id128),
                  {}};
        const QelJson answer =
            post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp"),
                 {{"email", a.email.toStdString()},
                  {"password", a.password.toStdString()},
                  {"returnSecureToken", true}});
        a.uid = QelJsonRead::string(answer, "localId");
        if (verified)
            update(a.uid, {{"emailVerified", true}});
        return a;
    }

    // Admin changes: "emailVerified", "disableUser", ...
    static void update(const QString& uid, QelJson changes) {
        changes["localId"] = uid.toStdString();
        post(QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:update")
                 .arg(projectId()),
             changes, true);
    }

    // The out-of-band codes the emulator "sent" to an address, of one kind.
    static QList<QString> oobLinks(const QString& email, const QString& requestType) {
        const QelJson answer =
            get(QStringLiteral("/emulator/v1/projects/%1/oobCodes").arg(projectId()));
        QList<QString> links;
        for (const auto& code : QelJsonRead::array(answer, "oobCodes"))
            if (QelJsonRead::string(code, "email") == email &&
                QelJsonRead::string(code, "requestType") == requestType)
                links.append(QelJsonRead::string(code, "oobLink"));
        return links;
    }

    // Opens the newest verification link, as the user would from the e-mail.
    static bool verifyThroughEmail(const QString& email) {
        const auto links = oobLinks(email, QStringLiteral("VERIFY_EMAIL"));
        if (links.isEmpty())
            return false;
        return send(QUrl(links.last()), QByteArray(), false, false).second < 400;
    }

private:
    static QUrl url(const QString& path) {
        return QUrl(QStringLiteral("http://") + host() + path);
    }

    static std::pair<QByteArray, int> send(const QUrl& url, const QByteArray& body, bool isPost,
                                           bool admin) {
        QNetworkAccessManager network;
        QNetworkRequest request(url);
        request.setRawHeader("X-Goog-Api-Key", "test-api-key");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (admin)
            request.setRawHeader("Authorization", "Bearer owner");
        QNetworkReply* reply = isPost ? network.post(request, body) : network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray data = reply->readAll();
        delete reply;
        return {data, status};
    }

    static QelJson post(const QString& path, const QelJson& body, bool admin = false) {
        const auto [data, status] = send(url(path), QelJsonRead::dump(body), true, admin);
        if (status != 200)
            qFatal("Auth emulator %s answered %d: %s", qPrintable(path), status, data.constData());
        return QelJsonRead::parse(data);
    }

    static QelJson get(const QString& path) {
        const auto [data, status] = send(url(path), QByteArray(), false, false);
        if (status != 200)
            qFatal("Auth emulator %s answered %d", qPrintable(path), status);
        return QelJsonRead::parse(data);
    }
};

// Without the emulator the identity tests are skipped, except where QEL_REQUIRE_AUTH_EMULATOR is
// set (scripts/test sets it): there a missing emulator is a failure, not a quiet pass.
#define QEL_REQUIRE_AUTH_EMULATOR()                                                               \
    do {                                                                                          \
        if (QelAuthEmulator::host().isEmpty()) {                                                  \
            if (!qEnvironmentVariableIsEmpty("QEL_REQUIRE_AUTH_EMULATOR"))                        \
                QFAIL("FIREBASE_AUTH_EMULATOR_HOST is unset but QEL_REQUIRE_AUTH_EMULATOR is "    \
                      "set: the identity tests need the Firebase Auth Emulator "                  \
                      "(scripts/auth-emulator start)");                                           \
            QSKIP("Needs the Firebase Auth Emulator: scripts/auth-emulator start, then export "   \
                  "FIREBASE_AUTH_EMULATOR_HOST=$(scripts/auth-emulator host)");                   \
        }                                                                                         \
    } while (0)
