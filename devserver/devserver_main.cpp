#include "devserver/dev_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
devserver::DevServer* g_server = nullptr;
void onSignal(int) {
    if (g_server)
        g_server->http().stop();
}
} // namespace

// tarvo-devserver [--host H] [--port P]: the local stand-in used by the demo.
int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 8787;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--host"))
            host = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
    }
    devserver::DevServer server;
    g_server = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("tarvo-devserver listening on http://%s:%d\n", host.c_str(), port);
    std::fflush(stdout);
    return server.listen(host, port) ? 0 : 1;
}
