#pragma once

#include "qel_app_utils/utils/qel_settings.h"

// The identity service's options: one fixed set from the installation settings for every
// platform.
using QelFirebaseOptions = QelFirebaseSettings;

class DefaultFirebaseOptions {
public:
    static QelFirebaseOptions currentPlatform();
};
