#pragma once

#include <QString>

// Where the conversations of every account are kept: TARVO_HISTORY_DIR when it is set (tests,
// the demo), else the "history" folder in the application's data location.
class QelHistoryRoot {
public:
    static QString path();
};
