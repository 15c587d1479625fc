#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

class DevServer;

// The demo backend's accounts: per user a balance, a rate plan with its expiry and the
// transactions, created on first use. Sums are kept in kopecks so they stay exact.
class BillingState {
public:
    using Json = nlohmann::ordered_json;
    using Clock = std::chrono::system_clock;

    struct Result {
        int status = 200;
        Json body;
    };

    BillingState();

    Json service(const std::string& userId);
    Json rates() const;
    Result subscribe(const std::string& userId, const Json& request);
    // "since" and "till" are local date-time texts (2025-01-31T14:05:09.123[456]).
    Result transactions(const std::string& userId, const Json& request);
    // The amount must be a whole number of kopecks from kMinKopecks to kMaxKopecks; the order
    // echoes it as it will be credited.
    Result createPayOrder(const std::string& userId, const std::string& email,
                          const Json& request);
    static constexpr int64_t kMinKopecks = 1;
    static constexpr int64_t kMaxKopecks = 1'000'000'000;

    enum class Payment { Done, UnknownOrder, AlreadyPaid, WrongPrice };
    // Credits a created order once, when the price the payer saw is the order's own amount
    // (the payment page calls it).
    Payment completePayOrder(const std::string& orderUid, double shownPrice);
    // The same without a price to check; false when unknown or already paid.
    bool completePayOrder(const std::string& orderUid);
    std::optional<Json> payOrder(const std::string& orderUid) const;

    // Transaction types; each is a key of the program's catalogue.
    static constexpr const char* kTopUp = "transaction.topUp";
    static constexpr const char* kSubscription = "transaction.subscription";
    static constexpr const char* kChat = "transaction.chat";

private:
    struct Transaction {
        int64_t kopecks;
        Clock::time_point at;
        std::string type;
    };
    struct Account {
        int64_t kopecks = 0;
        std::string planUid;
        Clock::time_point createdAt;
        Clock::time_point expireAt;
        std::string apiKey;
        std::vector<Transaction> transactions;
    };
    struct Order {
        std::string userId;
        std::string email;
        int64_t kopecks;
        double amount;
        bool paid = false;
    };

    Account& _account(const std::string& userId);
    Payment _complete(const std::string& orderUid, const std::optional<double>& shownPrice);
    const Json* _plan(const std::string& uid) const;

    mutable std::mutex _mutex;
    Json _plans;
    std::map<std::string, Account> _accounts;
    std::map<std::string, Order> _orders;
    int _nextOrder = 1;
};

// The billing state behind a server's routes (made when its routes are registered).
BillingState& billingState(DevServer& server);

} // namespace devserver
