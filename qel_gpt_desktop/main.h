#pragma once

#include <QCoro/QCoroTask>

struct TarvoHost;

// The module's entry: start-up in its fixed order, then the root.
class QelMain {
public:
    // Starts main(); the host learns the outcome through its callbacks.
    static void start(TarvoHost* host);
    // The asynchronous start-up; throws on a failure before the root is built.
    static QCoro::Task<> main(TarvoHost* host);
    // Native services the module uses, each set up alone; failures are printed and skipped.
    static void registerPlugins();
};
