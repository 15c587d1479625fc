/*
 * Drives the identity layer against a running Firebase Auth Emulator, with secrets kept in memory
 * and clocks that the tests move by hand. A Session stacks a secure store, the QelFirebaseAuth
 * client, a cache and QelAppAuth; passing one session's store to the next plays a restart of the
 * program. Token requests are answered from the cache for 3000 s and by the client after that,
 * while sign-in and sign-out travel upwards as userChanged and end in the events list. The last
 * tests leave the accounts aside and check the emulator's address forms and the keychain store
 * without a D-Bus session.
 */
#include "qel_app_utils/utils/qel_cache.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_gpt_desktop/firebase/qel_keychain_store.h"
#include "qel_gpt_desktop/services/qel_app_auth.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_test_wait.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTask>

// The identity layer against the Firebase Auth Emulator.
class TestQelAppAuth : public QObject {
    Q_OBJECT

    // One "process": an identity client with its store, a cache on a test clock and the
    // identity layer over both.
    struct Session {
        // Shared, so that a test can keep it after the Session has gone and hand it to the next
        // one.
        std::shared_ptr<QelMemorySecureStore> store = std::make_shared<QelMemorySecureStore>();
        // The cache's clock; authNow is the client's. They are separate so that a test can age the
        // cache alone by changing now, or age both through advance(). Neither moves by itself,
        // which makes exact comparisons of expiry times possible.
        QelDateTime now = QelDateTime::nowLocal();
        QDateTime authNow = QDateTime::currentDateTimeUtc();
        // The callback captures this, as does the client's clock, so a Session must stay at the
        // address where it was built.
        QelCache cache{[this] { return now; }};
        std::unique_ptr<QelFirebaseAuth> auth;
        // Declared after auth and cache, which it is built over, so it is destroyed before them.
        std::unique_ptr<QelAppAuth> appAuth;
        QList<std::optional<QelFirebaseUser>> events;

        // Without a kept store the session starts with a new, empty one. The host can be replaced
        // to simulate a lost network.
        explicit Session(std::shared_ptr<QelMemorySecureStore> kept = {},
                         const QString& host = QelAuthEmulator::host()) {
            if (kept)
                store = kept;
            auth = std::make_unique<QelFirebaseAuth>(QelAuthEmulator::options(), store, host);
            // The clock must be set before the kept session is restored, so that the token's times
            // follow the test clock from the start.
            auth->setClock([this] { return authNow; });
            qelWait(auth->restoreSession());
            appAuth = std::make_unique<QelAppAuth>(*auth, cache);
            // The listener is connected only after the restore and init(), so events holds what
            // happens later: a first sign-in gives exactly one entry, even on a reused store.
            appAuth->init();
            QObject::connect(
                appAuth.get(), &QelAppAuth::userChanged, appAuth.get(),
                [this](const std::optional<QelFirebaseUser>& u) { events.append(u); });
        }
        // Both clocks of the process move together.
        void advance(qint64 seconds) {
            now = now.addSeconds(seconds);
            authNow = authNow.addSecs(seconds);
        }
        void signIn(const QelAuthEmulator::Account& a) {
            qelWait(auth->signInWithEmailAndPassword(a.email, a.password));
        }
    };

private slots:
    void initTestCase() {
        QEL_REQUIRE_AUTH_EMULATOR();
        QelAuthEmulator::useEmulatorSettings();
    }

    void signInPublishesTheUser() {
        Session s;
        const auto account = QelAuthEmulator::createUser(QStringLiteral("signin"));
        QVERIFY(!s.appAuth->isAuthorized());
        s.signIn(account);
        QCOMPARE(s.events.size(), 1);
        QVERIFY(s.appAuth->isAuthorized());
        QCOMPARE(s.appAuth->user()->uid, account.uid);
        QCOMPARE(s.appAuth->user()->emailVerified, false);
    }

    void signInRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral("Неверный адрес электронной почты или пароль.");
        QTest::newRow("wrong password") << "wrong-password"
                                        << "wrong-password" << wrong;
        // Passwords are passed on untrimmed: the extra space makes a correct password wrong.
        QTest::newRow("password with a trailing space") << "spaced-password"
                                                        << "wrong-password" << wrong;
        // The code differs from that of a wrong password but the sentence is the same, so the
        // person signing in is not told which of the two was wrong.
        QTest::newRow("no such user") << "no-user"
                                      << "user-not-found" << wrong;
        QTest::newRow("disabled account")
            << "disabled"
            << "user-disabled"
            << QStringLiteral("Учётная запись отключена. Обратитесь в поддержку.");
        QTest::newRow("no network")
            << "offline"
            << "network-request-failed"
            << QStringLiteral("Нет связи с сервисом входа. Проверьте подключение к интернету.");
    }
    void signInRefusals() {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // An account is created for each kind, and then one detail is changed. For "no-user" only
        // the address is replaced, by one that was not registered.
        auto account = QelAuthEmulator::createUser(QStringLiteral("refusal"));
        if (kind == QLatin1String("wrong-password"))
            account.password += QStringLiteral("x");
        else if (kind == QLatin1String("spaced-password"))
            account.password += QStringLiteral(" ");
        else if (kind == QLatin1String("no-user"))
            account.email = QelAuthEmulator::uniqueEmail(QStringLiteral("nobody"));
        else if (kind == QLatin1String("disabled"))
            QelAuthEmulator::update(account.uid, {{"disableUser", true}});
        // Port 1 on loopback: nothing listens there.
        Session s({}, kind == QLatin1String("offline") ? QStringLiteral("127.0.0.1:1")
                                                       : QelAuthEmulator::host());
        try {
            s.signIn(account);
            QFAIL("sign-in succeeded");
        } catch (const QelFirebaseAuthError& e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(e.message(), message);
            // The text form keeps the service's code.
            QCOMPARE(e.description(), QStringLiteral("[firebase_auth/%1] %2").arg(code, message));
        }
        // A refused sign-in must leave no trace: no user, and no notification either.
        QVERIFY(!s.appAuth->isAuthorized());
        QVERIFY(s.events.isEmpty());
    }

    void authTokenWithoutUserIgnoresTheCache() {
        Session s;
        // The cache alone would answer with this token. The user has to be checked first, or a
        // token left behind would still be sent after its owner had gone.
        s.cache.set(QelAppAuth::authTokenKey(), QString("still-valid-token"));
        QCOMPARE(qelWait(s.appAuth->authToken()), std::nullopt);
    }

    void authTokenIsAskedOncePer3000Seconds() {
        Session s;
        s.signIn(QelAuthEmulator::createUser(QStringLiteral("token")));
        const QString key = QelAppAuth::authTokenKey();
        // A value only the cache knows shows where an answer came from.
        s.cache.set(key, QString("from-cache"));
        QCOMPARE(qelWait(s.appAuth->authToken()), std::optional<QString>("from-cache"));
        // Only the cache's clock moves. The entry is still served 2999 s after it was set and is
        // gone at exactly 3000 s, so the bound itself is already too late.
        s.now = s.now.addSeconds(2999);
        QCOMPARE(qelWait(s.appAuth->authToken()), std::optional<QString>("from-cache"));
        s.now = s.now.addSeconds(1);
        const auto fresh = qelWait(s.appAuth->authToken());
        // Two dots separate the three parts of a JWT, which the planted value "from-cache" does
        // not have.
        QVERIFY(fresh && fresh->count(QLatin1Char('.')) == 2); // a JWT from the service
        QCOMPARE(s.cache.get<QString>(key), fresh);
        // Stored with a new expiry, 3000 s from the fetch.
        s.now = s.now.addSeconds(2999);
        // Reads the cache directly, because authToken() would fetch a new token at the limit and
        // hide that the old entry had expired.
        QCOMPARE(s.cache.get<QString>(key), fresh);
        s.now = s.now.addSeconds(1);
        QVERIFY(!s.cache.get<QString>(key));
    }

    // A token is cached for 3000 s; the one served must stay valid all that time, with one
    // request to the service per 3000 s.
    void servedTokenIsNeverExpired() {
        Session s;
        s.signIn(QelAuthEmulator::createUser(QStringLiteral("expiry")));
        QSet<qint64> fetchedAt; // each token's expiry marks one request to the service
        // Tokens live 3600 s. Were the client's own token, with 600 s left at T+3000, cached once
        // more, it would expire at T+3600 and still be served until T+6000. The client therefore
        // has to renew whenever the cache asks. The smallest margin in this loop is then 3600 -
        // 2900 = 700 s.
        for (qint64 t = 0; t <= 10000; t += 100) {
            QVERIFY(qelWait(s.appAuth->authToken()));
            const QDateTime expiry = s.auth->idTokenExpiresAt();
            QVERIFY2(s.authNow.secsTo(expiry) >= 300,
                     qPrintable(QStringLiteral("at T+%1 the token has %2 s left")
                                    .arg(t)
                                    .arg(s.authNow.secsTo(expiry))));
            fetchedAt.insert(expiry.toSecsSinceEpoch());
            s.advance(100);
        }
        // Sign-in, then T+3000, T+6000, T+9000.
        QCOMPARE(fetchedAt.size(), 4);
    }

    // The backend refused the token (its clock is ahead, the token was revoked): the next
    // one comes from the service, not from the cache.
    void expiredTokenIsFetchedAnew() {
        Session s;
        s.signIn(QelAuthEmulator::createUser(QStringLiteral("refused")));
        QVERIFY(qelWait(s.appAuth->authToken()));
        const QDateTime first = s.auth->idTokenExpiresAt();
        s.advance(1000);
        QVERIFY(qelWait(s.appAuth->authToken()));
        // The expiry serves as the token's identity: the test clock has moved by 1000 s, so a
        // token fetched now would expire later than the first.
        QCOMPARE(s.auth->idTokenExpiresAt(), first); // still cached
        s.appAuth->expireAuthToken();
        QVERIFY(qelWait(s.appAuth->authToken()));
        // The first token ran until T+3600, this one until T+4600.
        QCOMPARE(s.auth->idTokenExpiresAt(), s.authNow.addSecs(3600));
    }

    // The secure store refuses to remove the session: signed out all the same, and told.
    void refusedRemovalIsReported() {
        Session s;
        s.signIn(QelAuthEmulator::createUser(QStringLiteral("stuck")));
        s.store->refuseRemoval = QStringLiteral("The keyring is locked");
        QSignalSpy told(s.appAuth.get(), &QelAppAuth::sessionNotRemoved);
        // The failure reaches the caller as well as the signal, but it does not undo the sign-out:
        // the user is gone, the listeners hear of it and no token is served.
        QCOMPARE(qelFailureText(s.appAuth->logout()), QStringLiteral("The keyring is locked"));
        QVERIFY(!s.appAuth->isAuthorized());
        QCOMPARE(s.events.last(), std::nullopt);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toString(), QStringLiteral("The keyring is locked"));
        QCOMPARE(qelWait(s.appAuth->authToken()), std::nullopt);
    }

    // Nothing could be kept (no secure store): signing out has nothing to remove and nothing
    // to report.
    void withoutAStoreSignOutHasNothingToRemove() {
        auto store = std::make_shared<QelMemorySecureStore>();
        store->unavailable = QStringLiteral("Unknown error");
        // The store must be marked unavailable before this line, because the constructor already
        // tries to restore a session from it.
        Session s(store);
        s.signIn(QelAuthEmulator::createUser(QStringLiteral("no-store")));
        QSignalSpy told(s.appAuth.get(), &QelAppAuth::sessionNotRemoved);
        QCOMPARE(qelFailureText(s.appAuth->logout()), QString());
        QVERIFY(!s.appAuth->isAuthorized());
        QCOMPARE(told.size(), 0);
    }

    // A new ID token for the same account tells no one: listeners of the user would rebuild,
    // and a rebuild that asks the backend could renew the token again.
    void renewedTokenIsNoUserChange() {
        Session s;
        s.signIn(QelAuthEmulator::createUser(QStringLiteral("renewed")));
        QVERIFY(qelWait(s.appAuth->authToken()));
        const QDateTime firstExpiry = s.auth->idTokenExpiresAt();
        // The 60 s make the renewal visible: two tokens issued at the same moment of the test
        // clock would have equal expiry times.
        s.advance(60);
        s.appAuth->expireAuthToken();
        QVERIFY(qelWait(s.appAuth->authToken()));
        QCOMPARE(s.auth->idTokenExpiresAt(), firstExpiry.addSecs(60)); // renewed
        QCOMPARE(s.events.size(), 1);                                  // the sign-in only
        QVERIFY(s.appAuth->isAuthorized());
    }

    void logoutCleansTheCacheBeforeSigningOut() {
        Session s;
        // Connected to the client directly, so it runs before the identity layer hears.
        bool cachedAtSignOut = true;
        // The flag starts as true, so the check below also fails if the sign-out is never
        // announced.
        QObject::connect(s.auth.get(), &QelFirebaseAuth::userChanged, s.auth.get(),
                         [&](const std::optional<QelFirebaseUser>& u) {
                             if (!u)
                                 cachedAtSignOut =
                                     s.cache.get<QString>(QelAppAuth::authTokenKey()).has_value();
                         });
        const auto account = QelAuthEmulator::createUser(QStringLiteral("logout"));
        s.signIn(account);
        QVERIFY(qelWait(s.appAuth->authToken()));
        qelWait(s.appAuth->logout());
        QCOMPARE(cachedAtSignOut, false);
        QVERIFY(!s.appAuth->isAuthorized());
        QCOMPARE(s.events.size(), 2);
        QCOMPARE(s.events.last(), std::nullopt);
        QCOMPARE(qelWait(s.appAuth->authToken()), std::nullopt);
        // The next sign-in asks the service again.
        s.signIn(account);
        // Signing in does not fill the cache; the token is fetched when it is first asked for.
        QVERIFY(!s.cache.get<QString>(QelAppAuth::authTokenKey()));
        QVERIFY(qelWait(s.appAuth->authToken()));
    }

    void actionsWithoutSession_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("reload") << "reload";
        QTest::newRow("sendEmailVerification") << "sendEmailVerification";
    }
    void actionsWithoutSession() {
        QFETCH(QString, action);
        Session s;
        const QString failure = action == QLatin1String("reload")
                                    ? qelFailureText(s.appAuth->reload())
                                    : qelFailureText(s.appAuth->sendEmailVerification());
        // Both actions need a signed-in user and must report its absence, not finish quietly.
        QCOMPARE(failure, QStringLiteral("no session"));
    }

    void reloadAfterVerificationPublishesTheVerifiedUser() {
        Session s;
        const auto account = QelAuthEmulator::createUser(QStringLiteral("verify"));
        s.signIn(account);
        qelWait(s.appAuth->sendEmailVerification());
        // Still unverified: the reload notifies with the same user all the same.
        qelWait(s.appAuth->reload());
        // One event for the sign-in and one for the reload; sending the message publishes nothing.
        QCOMPARE(s.events.size(), 2);
        QCOMPARE(s.events.last(), s.events.first());
        QCOMPARE(s.appAuth->user()->emailVerified, false);

        // The address is confirmed at the service, behind the client's back. The client learns of
        // it from the next reload, which is why emailVerified changes only after that.
        QVERIFY(QelAuthEmulator::verifyThroughEmail(account.email));
        qelWait(s.appAuth->reload());
        QCOMPARE(s.events.size(), 3);
        QCOMPARE(s.appAuth->user()->emailVerified, true);
        QCOMPARE(s.appAuth->user()->uid, account.uid);
    }

    void sessionSurvivesARestart() {
        const auto account = QelAuthEmulator::createUser(QStringLiteral("restart"), true);
        std::shared_ptr<QelMemorySecureStore> store;
        {
            // The session ends with this block and without a logout, as when the program is
            // closed, so its secret stays in the store.
            Session first;
            first.signIn(account);
            store = first.store;
            QCOMPARE(store->secrets->size(), 1);
        }
        Session second(store);
        QVERIFY(second.appAuth->isAuthorized());
        QCOMPARE(second.appAuth->user()->uid, account.uid);
        QCOMPARE(second.appAuth->user()->emailVerified, true);
        // The kept refresh token yields a new ID token.
        QVERIFY(qelWait(second.appAuth->authToken()));
        qelWait(second.appAuth->logout());
        QVERIFY(store->secrets->isEmpty());
        // The logout emptied the store, so a further start has no session to restore.
        Session third(store);
        QVERIFY(!third.appAuth->isAuthorized());
    }

    void refusedKeptSessionSignsOut() {
        const auto account = QelAuthEmulator::createUser(QStringLiteral("disabled-later"), true);
        std::shared_ptr<QelMemorySecureStore> store;
        {
            Session first;
            first.signIn(account);
            store = first.store;
        }
        QelAuthEmulator::update(account.uid, {{"disableUser", true}});
        // The kept session is accepted at first and checked afterwards, so the refusal arrives
        // later and QTRY_VERIFY has to run the event loop until it does. The stored secret must go
        // too, or the next start would begin with the refused session again.
        Session second(store);
        // The background check of the kept session finds the account disabled.
        QTRY_VERIFY(!second.appAuth->isAuthorized());
        QVERIFY(store->secrets->isEmpty());
        QCOMPARE(qelWait(second.appAuth->authToken()), std::nullopt);
    }

    void noSecretReachesTheLogs() {
        QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=true"));
        // Created before the Session, so that the lines of its construction are captured as well.
        const QelLogCapture log(""); // every category
        Session s;
        const auto account = QelAuthEmulator::createUser(QStringLiteral("logs"));
        s.signIn(account);
        const auto token = qelWait(s.appAuth->authToken());
        qelWait(s.appAuth->reload());
        // The refresh token has to be read before the logout, which removes it from the store.
        const QelJson kept = QelJsonRead::parse(s.store->secrets->values().constFirst());
        const QString refreshToken = QelJsonRead::string(kept, "refreshToken");
        qelWait(s.appAuth->logout());
        try {
            // A failed sign-in is part of the check, since error paths log too. The wrong password
            // contains the right one, so searching for the right one finds either.
            QelAuthEmulator::Account wrong = account;
            wrong.password += QStringLiteral("!");
            s.signIn(wrong);
        } catch (const QelError&) {
        }
        const QString all = log.all();

        QVERIFY(token && !refreshToken.isEmpty());
        // Without this check the search for secrets would also pass if nothing had been logged.
        QVERIFY2(all.contains(QStringLiteral("tarvo.http")), qPrintable(all));
        const QStringList secrets = {account.password, *token, refreshToken, account.uid,
                                     QelAuthEmulator::options().apiKey};
        for (const QString& secret : secrets)
            QVERIFY2(!all.contains(secret), qPrintable(all));
    }

    void emulatorHostForms_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ip and port") << "127.0.0.1:9099" << true;
        QTest::newRow("name and port") << "localhost:9099" << true;
        QTest::newRow("with a scheme") << "http://127.0.0.1:9099" << false;
        QTest::newRow("with a path") << "127.0.0.1:9099/x" << false;
        QTest::newRow("with user info") << "me@127.0.0.1:9099" << false;
        QTest::newRow("no port") << "127.0.0.1" << false;
        QTest::newRow("IPv6 loopback") << "[::1]:9099" << true;
        QTest::newRow("another loopback") << "127.0.0.2:9099" << true;
        QTest::newRow("a remote name") << "auth.example.com:9099" << false;
        QTest::newRow("a LAN address") << "192.168.1.20:9099" << false;
        QTest::newRow("everywhere") << "0.0.0.0:9099" << false;
    }
    void emulatorHostForms() {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        const QByteArray saved = qgetenv("FIREBASE_AUTH_EMULATOR_HOST");
        // The variable belongs to the whole process and the other tests depend on it. It is
        // therefore put back before the checks, as a failing QCOMPARE would leave the function at
        // once.
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", value.toUtf8());
        bool ok = true;
        QString host;
        try {
            host = QelFirebaseAuth::emulatorHostFromEnvironment();
        } catch (const QelConfigError&) {
            ok = false;
        }
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", saved);
        QCOMPARE(ok, accepted);
        if (accepted)
            QCOMPARE(host, value);
    }

    void withoutSecureStoreNothingIsKept() {
        // A session bus may lead to a real keyring, which would keep the value and make the
        // expectations below wrong.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("A D-Bus session is present; the secure store may be real here");
        const QelLogCapture log(""); // every category
        QelKeychainStore store(QStringLiteral("TarvoTest"));
        qelWait(store.write(QStringLiteral("k"), "secret"));
        // The second write is there for the count below: two writes, a read and a removal must
        // together log the missing store just once. None of them may throw, as qelWait would pass
        // the failure on.
        qelWait(store.write(QStringLiteral("k"), "secret"));
        const auto read = qelWait(store.read(QStringLiteral("k")));
        // Nothing could be kept, so signing out has nothing left to remove.
        qelWait(store.remove(QStringLiteral("k")));
        const QStringList lines = log.lines();
        QCOMPARE(read, std::nullopt);
        QCOMPARE(lines.filter(QStringLiteral("no secure store")).size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("QelKeychainStore")));
    }
};

QTEST_GUILESS_MAIN(TestQelAppAuth)
#include "tst_qel_app_auth.moc"
