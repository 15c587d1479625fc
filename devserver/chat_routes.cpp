#include "devserver/dev_server.h"

namespace devserver {

void registerChatRoutes(DevServer& server) {
    (void)server;
}

} // namespace devserver
