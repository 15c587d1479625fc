/*
 * Serves the billing endpoints of the development server over HTTP and leaves the accounting to
 * BillingState. A POST first passes through the authorized wrapper, which checks the token and
 * parses the body, then reaches a small handler that calls the state and writes its answer as
 * JSON. The handlers of one server share one state, which is also kept in a global map under the
 * server's address, so that other code can reach the same accounts through billingState.
 */
#include "devserver/billing_state.h"
#include "devserver/dev_server.h"
#include "devserver/id_token.h"

#include <map>
#include <memory>
#include <mutex>

namespace devserver {

namespace {

// Guards the map only. The accounts inside a BillingState are protected by that object's own
// mutex.
std::mutex g_statesMutex;
std::map<const DevServer*, std::shared_ptr<BillingState>> g_states;

void reply(httplib::Response& res, int status, const BillingState::Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

using Route = std::function<void(const IdTokenClaims&, const BillingState::Json&,
                                 httplib::Response&)>;

// The signed-in user from the "user_token" header (401 without one, or when the server refuses
// every token) and the JSON body.
DevServer::Handler authorized(DevServer& server, Route route) {
    // The server is captured by reference, so it must outlive the handler. Its refuseEveryToken
    // flag is read at request time, so a change affects handlers already registered.
    return
        [&server, route = std::move(route)](const httplib::Request& req, httplib::Response& res) {
            const auto claims = readIdToken(req.get_header_value("user_token"));
            if (!claims || server.refuseEveryToken) {
                BillingState::Json body = BillingState::Json::object();
                body["detail"] = "Not authenticated";
                reply(res, 401, body);
                return;
            }
            // With exceptions turned off, a parse failure yields a discarded value. An empty body
            // fails too, so even routes that ignore the body need valid JSON such as {}.
            auto json = BillingState::Json::parse(req.body, nullptr, false);
            if (json.is_discarded()) {
                BillingState::Json body = BillingState::Json::object();
                body["detail"] = "The body must be JSON";
                reply(res, 400, body);
                return;
            }
            route(*claims, json, res);
        };
}

} // namespace

// Creates a state if the server has none yet. Call it after registerBillingRoutes, which replaces
// the map entry: a reference taken earlier would belong to the dropped state, not to the one the
// routes use.
BillingState& billingState(DevServer& server) {
    std::lock_guard lock(g_statesMutex);
    auto& state = g_states[&server];
    if (!state)
        state = std::make_shared<BillingState>();
    return *state;
}

void registerBillingRoutes(DevServer& server) {
    std::shared_ptr<BillingState> state = std::make_shared<BillingState>();
    {
        // A new server at an old one's address starts with fresh accounts.
        std::lock_guard lock(g_statesMutex);
        g_states[&server] = state;
    }
    // The lambdas hold the shared pointer themselves, so the state lives as long as the handlers,
    // even if the map entry is replaced.
    server.post("/user/service",
                authorized(server, [state](const IdTokenClaims& user, const BillingState::Json&,
                                           httplib::Response& res) {
                    reply(res, 200, state->service(user.userId));
                }));
    server.post(
        "/user/rates",
        authorized(server, [state](const IdTokenClaims&, const BillingState::Json&,
                                   httplib::Response& res) { reply(res, 200, state->rates()); }));
    server.post("/user/subscribe", authorized(server, [state](const IdTokenClaims& user,
                                                              const BillingState::Json& body,
                                                              httplib::Response& res) {
                    const auto result = state->subscribe(user.userId, body);
                    reply(res, result.status, result.body);
                }));
    server.post("/user/transactions", authorized(server, [state](const IdTokenClaims& user,
                                                                 const BillingState::Json& body,
                                                                 httplib::Response& res) {
                    const auto result = state->transactions(user.userId, body);
                    reply(res, result.status, result.body);
                }));
    server.post(
        "/user/create_pay_order",
        authorized(server, [state](const IdTokenClaims& user, const BillingState::Json& body,
                                   httplib::Response& res) {
            // The email comes from the token's claims, not from the request body.
            const auto result = state->createPayOrder(user.userId, user.email, body);
            reply(res, result.status, result.body);
        }));
}

} // namespace devserver
