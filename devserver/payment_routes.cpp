#include "devserver/dev_server.h"

namespace devserver {

void registerPaymentRoutes(DevServer& server) {
    (void)server;
}

} // namespace devserver
