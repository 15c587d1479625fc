/*
 * Brings up authentication once per process: init() checks the options, picks a session store,
 * restores the session and only then publishes the client. Until that point app() and auth()
 * throw.
 */
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"

#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_keychain_store.h"

QelFirebaseApp& QelFirebaseApp::instance() {
    static QelFirebaseApp app;
    return app;
}

void QelFirebaseApp::checkOptions(const QelFirebaseOptions& options) {
    const std::pair<const char*, const QString*> required[] = {
        {"apiKey", &options.apiKey},
        {"appId", &options.appId},
        {"messagingSenderId", &options.messagingSenderId},
        {"projectId", &options.projectId},
    };
    // Blank text counts as missing, and the array order decides which name is reported: with
    // apiKey and projectId both blank, the error names apiKey.
    for (const auto& [name, value] : required)
        if (value->trimmed().isEmpty())
            throw QelConfigError(
                QStringLiteral("Firebase option %1 is missing").arg(QLatin1String(name)));
}

QCoro::Task<> QelFirebaseApp::init() {
    if (_auth)
        co_return;
    const QelFirebaseOptions options = DefaultFirebaseOptions::currentPlatform();
    checkOptions(options);
    // A store set beforehand is kept.
    if (!_store)
        _store = std::make_shared<QelKeychainStore>();
    auto* auth =
        new QelFirebaseAuth(options, _store, QelFirebaseAuth::emulatorHostFromEnvironment());
    co_await auth->restoreSession();
    // Assigned after the restore, so if that throws, isInitialized() stays false and init() can be
    // called again.
    _app = options;
    _auth = auth;
}

const QelFirebaseOptions& QelFirebaseApp::app() const {
    if (!_app)
        throw QelError(QStringLiteral("QelFirebaseApp is used before init() completed"));
    return *_app;
}

QelFirebaseAuth& QelFirebaseApp::auth() const {
    if (!_auth)
        throw QelError(QStringLiteral("QelFirebaseApp is used before init() completed"));
    return *_auth;
}
