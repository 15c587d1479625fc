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

// tarvo-devserver [--host H] [--port P] [--refuse-tokens]: the local stand-in used by the
// demo; --refuse-tokens answers every account and billing request with 401.
int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 8787;
    bool refuseTokens = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--refuse-tokens"))
            refuseTokens = true;
        else if (!std::strcmp(argv[i], "--host") && i + 1 < argc)
            host = argv[++i];
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = std::atoi(argv[++i]);
    }
    devserver::DevServer server;
    server.refuseEveryToken = refuseTokens;
    g_server = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("tarvo-devserver listening on http://%s:%d\n", host.c_str(), port);
    std::fflush(stdout);
    return server.listen(host, port) ? 0 : 1;
}
