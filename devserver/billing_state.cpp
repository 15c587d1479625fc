/*
 * Keeps the billing accounts, plans and pay orders of the development server in memory and answers
 * requests with JSON bodies and HTTP statuses. An account is created with sample history when a
 * user is first looked up; subscribing takes money from its balance, while a pay order adds money
 * once it is completed. Amounts are held as whole kopecks and turned into roubles for output. The
 * public operations run under one mutex, and the helpers _account and _plan expect it to be held
 * already.
 */
#include "devserver/billing_state.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>

namespace devserver {

using namespace std::chrono;
using Json = BillingState::Json;

namespace {

constexpr auto kDay = hours(24);

// Signed amounts keep their sign: -375 kopecks become -3.75. The result is for output; sums are
// done on the integers.
double roubles(int64_t kopecks) { return double(kopecks) / 100.0; }

std::tm localFields(BillingState::Clock::time_point t) {
    const std::time_t secs = BillingState::Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// "2025-03-01T09:30:00Z"
std::string utcText(BillingState::Clock::time_point t) {
    const std::time_t secs = BillingState::Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// "2025-03-01 12:30": how the history shows a transaction's time.
std::string localMinuteText(BillingState::Clock::time_point t) {
    const std::tm tm = localFields(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// A local date-time text as the client sends it; none when malformed.
std::optional<BillingState::Clock::time_point> parseLocal(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    int y, mo, d, h, mi, s, consumed = 0;
    // %n stores how many characters were read and does not count towards the six fields. Requiring
    // 19 rejects unpadded texts: "2025-3-1T9:05:00" yields six numbers but only 16 characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                    &consumed) != 6 || consumed != 19)
        return std::nullopt;
    int64_t micros = 0;
    if (text.size() > 19) {
        // After the seconds only a fraction of three or six digits is accepted, so a trailing "Z"
        // or a zone offset is refused.
        if (text[19] != '.' || (text.size() != 23 && text.size() != 26))
            return std::nullopt;
        for (size_t i = 20; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            micros = micros * 10 + (text[i] - '0');
        }
        // Three digits are milliseconds: ".250" is read as 250 and scaled to 250000 microseconds,
        // the same as ".250000".
        if (text.size() == 23)
            micros *= 1000;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applies at that local
    // time.
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    if (secs == -1)
        return std::nullopt;
    return BillingState::Clock::from_time_t(secs) + microseconds(micros);
}

// "Сумма должна быть от 0.01 до 10000000.00 руб", written from the limits themselves.
std::string rangeText() {
    // Built with integer division and remainder, so no floating-point rounding can show: 5 kopecks
    // become "0.05".
    auto text = [](int64_t kopecks) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(kopecks / 100),
                      static_cast<long long>(kopecks % 100));
        return std::string(buf);
    };
    return "Сумма должна быть от " + text(BillingState::kMinKopecks) + " до " +
           text(BillingState::kMaxKopecks) + " руб";
}

Json error(const std::string& detail) {
    Json body = Json::object();
    body["detail"] = detail;
    return body;
}

// A null comment is written as JSON null, so the key is present either way.
Json model(const char* uid, const char* gptUid, const char* name, double in, double out,
           int64_t maxTokens, const char* comment) {
    Json m = Json::object();
    m["uid"] = uid;
    m["gpt_uid"] = gptUid;
    m["name"] = name;
    m["in_price"] = in;
    m["out_price"] = out;
    m["max_tokens"] = maxTokens;
    if (comment)
        m["comment"] = comment;
    else
        m["comment"] = nullptr;
    return m;
}

Json plan(const char* uid, const char* name, double price, int64_t days, Json models) {
    Json p = Json::object();
    p["uid"] = uid;
    p["name"] = name;
    p["price"] = price;
    p["currency"] = "руб";
    p["duration"] = days;
    p["models"] = std::move(models);
    return p;
}

} // namespace

// The plan uid "rate_start" is also what _account gives to new accounts, and service()
// dereferences the plan it looks up without a check. Renaming or removing that plan here means
// changing _account too.
BillingState::BillingState() {
    // Prices of models are roubles per 1000 tokens.
    const Json mini = model("m_mini", "gpt-4o-mini", "GPT-4o mini", 0.02, 0.08, 16000,
                            "Быстрая и недорогая модель для повседневных задач");
    const Json gpt35 = model("m_35", "gpt-3.5-turbo", "GPT-3.5 Turbo", 0.05, 0.15, 4096, nullptr);
    const Json gpt4o = model("m_4o", "gpt-4o", "GPT-4o", 0.5, 1.5, 128000,
                             "Лучшее качество ответов, понимает сложные запросы");
    Json start = Json::object();
    start["m_mini"] = mini;
    start["m_35"] = gpt35;
    Json pro = Json::object();
    pro["m_4o"] = gpt4o;
    pro["m_mini"] = mini;
    pro["m_35"] = gpt35;
    _plans = Json::array();
    _plans.push_back(plan("rate_start", "Старт", 290.0, 30, start));
    _plans.push_back(plan("rate_pro", "Про", 990.0, 30, pro));
    _plans.push_back(plan("rate_pro_year", "Про на год", 9900.0, 365, pro));
}

// Returns a pointer into _plans, which must not be modified while the pointer is in use, or null
// for an unknown uid.
const Json* BillingState::_plan(const std::string& uid) const {
    for (const Json& p : _plans)
        if (p["uid"] == uid)
            return &p;
    return nullptr;
}

// Finds the user's account or creates it, so even a read such as service() may add one. The caller
// must hold _mutex and keep it while using the returned reference.
BillingState::Account& BillingState::_account(const std::string& userId) {
    auto it = _accounts.find(userId);
    if (it != _accounts.end())
        return it->second;
    // A new demo account: topped up three weeks ago, on "Старт" for twelve more days.
    const auto now = Clock::now();
    Account a;
    a.createdAt = now - 21 * kDay;
    a.planUid = "rate_start";
    a.expireAt = now + 12 * kDay;
    // Seeding with the hash of the user id makes the key repeatable: the same id gives the same
    // key again after the state is rebuilt.
    std::mt19937_64 random(std::hash<std::string>{}(userId));
    char key[40];
    std::snprintf(key, sizeof key, "demo_%016llx", static_cast<unsigned long long>(random()));
    a.apiKey = key;
    // Listed oldest first, the order that transactions() relies on when it walks backwards. The
    // plan was bought 18 days ago for 29000 kopecks, the price of the 30-day "rate_start", which
    // leaves the 12 days set in expireAt.
    a.transactions = {
        {50000, now - 21 * kDay, kTopUp},
        {-29000, now - 18 * kDay, kSubscription},
        {-375, now - 9 * kDay, kChat},
        {-120, now - 2 * kDay - hours(3), kChat},
        {-35, now - hours(5), kChat},
    };
    // The balance is derived from the history, so the two agree: 50000 - 29000 - 375 - 120 - 35 =
    // 20470 kopecks, or 204.70 roubles. Later changes must update both the balance and the list.
    for (const Transaction& t : a.transactions)
        a.kopecks += t.kopecks;
    return _accounts.emplace(userId, std::move(a)).first->second;
}

Json BillingState::service(const std::string& userId) {
    std::lock_guard lock(_mutex);
    const Account& a = _account(userId);
    Json body = Json::object();
    body["api_key"] = a.apiKey;
    body["balance"] = roubles(a.kopecks);
    body["rate"] = *_plan(a.planUid);
    body["created_at"] = utcText(a.createdAt);
    body["expire_at"] = utcText(a.expireAt);
    return body;
}

Json BillingState::rates() const {
    std::lock_guard lock(_mutex);
    Json body = Json::object();
    body["data"] = _plans;
    return body;
}

// All refusals come before the first change to the account, so a failed request leaves balance,
// plan and history as they were.
BillingState::Result BillingState::subscribe(const std::string& userId, const Json& request) {
    std::lock_guard lock(_mutex);
    const Json* rateId = request.is_object() && request.contains("rate_id")
                             ? &request["rate_id"] : nullptr;
    if (!rateId || !rateId->is_string())
        return {400, error("rate_id must be a string")};
    const Json* p = _plan(rateId->get<std::string>());
    if (!p)
        return {404, error("Тариф не найден")};
    Account& a = _account(userId);
    // Rounds to the nearest kopeck, because a product can fall just below the whole number: 0.29 *
    // 100 gives 28.999999999999996, which a plain cast would cut to 28.
    const auto price = int64_t(std::llround((*p)["price"].get<double>() * 100));
    // A balance equal to the price is enough. A new account with 204.70 roubles cannot pay for the
    // 290-rouble plan and gets 402.
    if (a.kopecks < price)
        return {402, error("Недостаточно средств на балансе")};
    const auto now = Clock::now();
    // The same plan extends the paid period; another one starts today.
    const auto from = (a.planUid == rateId->get<std::string>() && a.expireAt > now) ? a.expireAt
                                                                                    : now;
    a.kopecks -= price;
    a.planUid = rateId->get<std::string>();
    // With 12 days left, renewing the same 30-day plan ends 42 days from now; switching to another
    // 30-day plan ends 30 days from now and the old remainder is dropped.
    a.expireAt = from + (*p)["duration"].get<int64_t>() * kDay;
    a.transactions.push_back({-price, now, kSubscription});
    Json body = Json::object();
    body["status"] = "ok";
    return {200, body};
}

BillingState::Result BillingState::transactions(const std::string& userId,
                                                const Json& request) {
    std::lock_guard lock(_mutex);
    // Checked first because value() throws on anything but an object.
    if (!request.is_object())
        return {400, error("since and till must be date-time texts")};
    // A missing field becomes null, which parseLocal refuses, so it gets the same 400 as a
    // malformed text.
    const auto since = parseLocal(request.value("since", Json()));
    const auto till = parseLocal(request.value("till", Json()));
    if (!since || !till)
        return {400, error("since and till must be date-time texts")};
    const Account& a = _account(userId);
    Json data = Json::array();
    // Newest first, as a statement reads.
    for (auto it = a.transactions.rbegin(); it != a.transactions.rend(); ++it) {
        // Both ends are inclusive and compared at full precision, while the text shown is cut to
        // the minute: an entry at 12:30:45 is left out for a till of 12:30:00, though it would
        // read 12:30.
        if (it->at < *since || it->at > *till)
            continue;
        Json entry = Json::object();
        entry["amount"] = roubles(it->kopecks);
        entry["created_at"] = localMinuteText(it->at);
        entry["type"] = it->type;
        data.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["data"] = std::move(data);
    return {200, body};
}

BillingState::Result BillingState::createPayOrder(const std::string& userId,
                                                  const std::string& email,
                                                  const Json& request) {
    std::lock_guard lock(_mutex);
    // A body that is not an object is treated like a missing amount, and both end in the "must be
    // a number" answer.
    const Json amount = request.is_object() ? request.value("amount", Json()) : Json();
    if (!amount.is_number() || !std::isfinite(amount.get<double>()))
        return {400, error("Сумма должна быть числом")};
    const double requested = amount.get<double>();
    // What the order echoes is what it credits: whole kopecks only, within the stated range.
    const double hundredths = requested * 100;
    // The small tolerance absorbs floating-point error from the multiplication, so an amount
    // exactly on a limit is not refused.
    const bool inRange =
        hundredths >= double(kMinKopecks) - 1e-6 && hundredths <= double(kMaxKopecks) + 1e-6;
    if (!inRange)
        return {400, error(rangeText())};
    // 1.1 * 100 comes out as 110.00000000000001 and passes; 10.005 gives about 1000.5, half a
    // kopeck off, and is refused.
    if (std::fabs(hundredths - std::nearbyint(hundredths)) > 1e-6)
        return {400, error("Сумма указывается с точностью до копейки")};
    const int64_t kopecks = std::llround(hundredths);
    // Called for its side effect: the user's account exists from the moment the order does.
    _account(userId);
    char uid[40];
    // The counter is advanced under the lock, so two orders cannot get the same uid. Number 7
    // becomes "ord_000007".
    std::snprintf(uid, sizeof uid, "ord_%06d", _nextOrder++);
    Order order{userId, email.empty() ? "demo@tarvo.local" : email, kopecks, roubles(kopecks)};
    char sign[24];
    std::snprintf(sign, sizeof sign, "%016zx",
                  std::hash<std::string>{}(std::string(uid) + order.email));
    Json body = Json::object();
    body["uid"] = uid;
    body["user_email"] = order.email;
    body["amount"] = order.amount;
    body["sign"] = sign;
    // The order is moved into the map last, since the body above still reads its email and amount.
    _orders.emplace(uid, std::move(order));
    return {200, body};
}

BillingState::Payment BillingState::completePayOrder(const std::string& orderUid,
                                                     double shownPrice) {
    return _complete(orderUid, shownPrice);
}

// Completes an order without comparing a price. False covers both an unknown order and one already
// paid.
bool BillingState::completePayOrder(const std::string& orderUid) {
    return _complete(orderUid, std::nullopt) == Payment::Done;
}

// Shared by both completePayOrder overloads, which take no lock because this does. The price is
// compared before the paid flag, so a wrong price on a paid order reports WrongPrice.
BillingState::Payment BillingState::_complete(const std::string& orderUid,
                                              const std::optional<double>& shownPrice) {
    std::lock_guard lock(_mutex);
    auto it = _orders.find(orderUid);
    if (it == _orders.end())
        return Payment::UnknownOrder;
    // The exact amount of the order: the program writes the shortest text that reads back
    // as the same number, so anything else was changed on the way.
    if (shownPrice && *shownPrice != it->second.amount)
        return Payment::WrongPrice;
    // Together with the lock this credits an order once: of two simultaneous completions, the
    // second finds the flag set and leaves the balance alone.
    if (it->second.paid)
        return Payment::AlreadyPaid;
    it->second.paid = true;
    Account& a = _account(it->second.userId);
    // Credits the integer kopecks stored with the order, not the price passed in, and records the
    // same amount in the history so that the balance still matches it.
    a.kopecks += it->second.kopecks;
    a.transactions.push_back({it->second.kopecks, Clock::now(), kTopUp});
    return Payment::Done;
}

// Builds a separate JSON copy under the lock, so the caller can keep it; a later payment does not
// change its "paid" value.
std::optional<Json> BillingState::payOrder(const std::string& orderUid) const {
    std::lock_guard lock(_mutex);
    auto it = _orders.find(orderUid);
    if (it == _orders.end())
        return std::nullopt;
    Json order = Json::object();
    order["uid"] = orderUid;
    order["user_email"] = it->second.email;
    order["amount"] = it->second.amount;
    order["paid"] = it->second.paid;
    return order;
}

} // namespace devserver
