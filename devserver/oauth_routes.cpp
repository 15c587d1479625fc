#include "devserver/dev_server.h"

namespace devserver {

void registerOAuthRoutes(DevServer& server) {
    (void)server;
}

} // namespace devserver
