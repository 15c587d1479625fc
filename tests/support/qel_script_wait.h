#pragma once

#include "devserver/dev_server.h"

#include <QCoreApplication>
#include <QTest>

// Waits until the stand-in has ended `count` scripted responses in all (sent whole, dropped,
// or given up because the client went), then handles the events already queued. A check that
// nothing more arrives from those responses follows it instead of a fixed wait. False when
// they did not end in time.
[[nodiscard]] inline bool qelScriptsEnded(const devserver::DevServer& server, int count,
                                          int timeoutMs = 10000) {
    if (!QTest::qWaitFor([&] { return server.scriptsEnded() >= count; }, timeoutMs))
        return false;
    QCoreApplication::processEvents();
    return true;
}
