#pragma once

#include <QMetaType>
#include <QString>

// What the program reads of a signed-in user. Tokens stay inside the identity client.
struct QelFirebaseUser {
    QString uid;
    QString email;
    bool emailVerified = false;

    bool operator==(const QelFirebaseUser&) const = default;
};
