#include "devserver/dev_server.h"

namespace devserver {

void registerBillingRoutes(DevServer& server) {
    (void)server;
}

} // namespace devserver
