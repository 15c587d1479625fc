#pragma once

#include "qel_gpt_desktop/firebase/default_firebase_options.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QelFirebaseAuth;
class QelSecureStore;

// The initialised default Firebase app and its authentication client.
class QelFirebaseApp {
public:
    static QelFirebaseApp& instance();

    // Checks the four required options, creates the authentication client (talking to the
    // emulator when FIREBASE_AUTH_EMULATOR_HOST is set) and takes up a kept session.
    QCoro::Task<> init();

    // Both fail when read before init() has completed.
    const QelFirebaseOptions& app() const;
    QelFirebaseAuth& auth() const;
    bool isInitialized() const { return _auth != nullptr; }

    // Where the session is kept; the OS secure store unless set before init() (tests).
    void setSecureStore(std::shared_ptr<QelSecureStore> store) { _store = std::move(store); }

    // Throws QelConfigError naming the first required option that is empty.
    static void checkOptions(const QelFirebaseOptions& options);

private:
    QelFirebaseApp() = default;

    std::optional<QelFirebaseOptions> _app;
    QelFirebaseAuth* _auth = nullptr; // lives for the process
    std::shared_ptr<QelSecureStore> _store;
};
