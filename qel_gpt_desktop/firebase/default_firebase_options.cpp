/*
 * Hands out a copy of the Firebase settings held by QelSettings.
 */
#include "qel_gpt_desktop/firebase/default_firebase_options.h"

QelFirebaseOptions DefaultFirebaseOptions::currentPlatform() {
    return QelSettings::instance().firebase;
}
