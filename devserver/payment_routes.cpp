/*
 * Shows a payment page for an existing order and completes the order when its form is submitted.
 * GET and POST take the same path: fieldsOf reads the request, checkOrder compares it with the
 * order held by BillingState, and a refusal is answered there. The GET page writes the checked
 * fields back as hidden inputs, which the POST checks again before completePayOrder. No order
 * state is kept here, and request text goes through escapeHtml before it enters a page.
 */
#include "devserver/billing_state.h"
#include "devserver/dev_server.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace devserver {

namespace {

using uchar = unsigned char;

// Works in one pass, so the "&" of an entity it has just written is not escaped again: "<a&b"
// becomes "&lt;a&amp;b". Both quote marks are covered because the results also go into attribute
// values.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "a=1&b=x+y%21" as browsers and the program write forms and queries: "+" is a blank.
// httplib keeps the "+", so the page reads its fields itself.
std::map<std::string, std::string> formFields(const std::string& text) {
    auto decode = [](const std::string& part) {
        std::string out;
        for (size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            if (c == '+') {
                // An incomplete or non-hex escape is no error: "100%" and "%zz" stay as they are.
                out += ' ';
            } else if (c == '%' && i + 2 < part.size() && std::isxdigit(uchar(part[i + 1])) &&
                       std::isxdigit(uchar(part[i + 2]))) {
                out += char(std::stoi(part.substr(i + 1, 2), nullptr, 16));
                // The loop's own step passes the "%", this one the two digits.
                i += 2;
            } else {
                out += c;
            }
        }
        return out;
    };
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop. Empty text takes one pass with an
    // empty pair, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        // Pairs are split before decoding, so an encoded "%26" or "%3D" stays part of its value.
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        // emplace keeps the first of repeated names: "a=1&a=2" gives "1". Only the first "="
        // separates, so "a=b=c" gives "b=c", and a name without "=" gets an empty value.
        if (!pair.empty())
            fields.emplace(decode(pair.substr(0, eq)),
                           eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

// The page's fields: the query of a GET, the form of a POST.
std::map<std::string, std::string> fieldsOf(const httplib::Request& req) {
    // A POST ignores the query. For a GET the raw target is used, since formFields does the
    // decoding itself.
    if (req.method == "POST")
        return formFields(req.body);
    const size_t query = req.target.find('?');
    return query == std::string::npos ? std::map<std::string, std::string>()
                                      : formFields(req.target.substr(query + 1));
}

std::string field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// A price text as the program writes it ("200.0"); none when it is anything else.
std::optional<double> readPrice(const std::string& text) {
    // The character list shuts out forms strtod would take: leading blanks, "inf", "nan" and
    // hexadecimal.
    if (text.empty() || text.find_first_not_of("0123456789.e+-") != std::string::npos)
        return std::nullopt;
    // strtod sets errno on a range error such as "1e999" but does not reset it on success, so an
    // older value has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "1.2.3" stops after "1.2" and is refused, as is "+-", where
    // nothing is converted.
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// The ids and classes named here must match those written by problem and the two handlers.
const char* const kStyle =
    "body{font-family:sans-serif;background:#fef7ff;color:#1d1b20;margin:0}"
    "main{max-width:420px;margin:48px auto;padding:24px 28px;background:#fff;"
    "border-radius:16px;box-shadow:0 1px 4px rgba(0,0,0,.15)}"
    "h1{font-size:22px;margin:0 0 16px}dt{color:#49454f;font-size:13px;margin-top:12px}"
    "dd{margin:2px 0 0;font-size:17px}#amount{font-size:28px;color:#68548e}"
    "button{margin-top:24px;width:100%;height:48px;border:0;border-radius:24px;"
    "background:#68548e;color:#fff;font-size:17px;cursor:pointer}"
    "#status{font-size:20px}.error{color:#ba1a1a}.paid{color:#1b6d2f}";

// One page of the gateway: a heading, then body (already HTML).
std::string page(const std::string& title, const std::string& body) {
    // The title is escaped here but body goes in as it is, so callers escape the values they put
    // into it.
    return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" +
           escapeHtml(title) + " — OnPay (локальный стенд)</title><style>" + kStyle +
           "</style></head><body><main><h1>" + escapeHtml(title) + "</h1>" + body +
           "</main></body></html>";
}

void reply(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    // With no-store a browser asks again on reload instead of showing a kept copy, so an order
    // paid meanwhile is seen as paid.
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

// The page states that no money was taken, so use it only where this request has credited nothing.
void problem(httplib::Response& res, int status, const std::string& title,
             const std::string& text) {
    reply(res, status,
          page(title, "<p id=\"status\" class=\"error\">" + escapeHtml(text) +
                          "</p><p>Деньги не списаны, баланс не изменился.</p>"));
}

const char* const kAlreadyPaid = "Этот заказ уже оплачен, повторно он не оплачивается.";

std::string amountText(const std::string& price, const std::string& currency) {
    return price + " " + currency;
}

// The order named by the page's fields, checked against what the backend created. Answers a
// problem page and returns false when the page must not offer or take the payment.
bool checkOrder(BillingState& state, const std::map<std::string, std::string>& fields,
                httplib::Response& res) {
    // An empty order id counts as an unknown order and is not looked up.
    const std::string uid = field(fields, "pay_for");
    const std::optional<BillingState::Json> order =
        uid.empty() ? std::nullopt : state.payOrder(uid);
    if (!order) {
        problem(res, 404, "Заказ не найден",
                "Такого заказа нет. Создайте новый счёт в программе.");
        return false;
    }
    const std::optional<double> price = readPrice(field(fields, "price"));
    // Numbers are compared, not texts, so "200" and "200.0" both match an amount of 200, while
    // "200.01" does not. The test of price comes before its dereference.
    if (field(fields, "currency") != "RUB" || !price ||
        *price != (*order)["amount"].get<double>()) {
        problem(res, 400, "Сумма не совпадает с заказом",
                "Сумма или валюта в ссылке отличаются от заказа. Оплата невозможна.");
        return false;
    }
    // Comes after the amount check, so a wrong price on a paid order answers 400, not 409.
    if ((*order)["paid"].get<bool>()) {
        problem(res, 409, "Заказ уже оплачен",
                kAlreadyPaid);
        return false;
    }
    return true;
}

} // namespace

// The OnPay payment page stand-in: GET /pay/<merchant>?price_final=…&pay_for=<order>&… shows the
// order and a "pay" form; POSTing the form credits the order once, through the backend's own
// completion of pay orders.
void registerPaymentRoutes(DevServer& server) {
    // The merchant is a single path segment; the GET page displays it, and it takes no part in
    // finding the order.
    const std::string path = R"(/pay/([A-Za-z0-9._~-]+))";
    server.get(path, [&server](const httplib::Request& req, httplib::Response& res) {
        BillingState& state = billingState(server);
        const auto fields = fieldsOf(req);
        if (!checkOrder(state, fields, res))
            return;
        const std::string price = field(fields, "price");
        const std::string currency = field(fields, "currency");
        const std::string uid = field(fields, "pay_for");
        std::string body =
            "<dl><dt>К оплате</dt><dd id=\"amount\">" + escapeHtml(amountText(price, currency)) +
            "</dd><dt>Назначение</dt><dd id=\"note\">" + escapeHtml(field(fields, "note")) +
            "</dd><dt>Плательщик</dt><dd id=\"email\">" +
            escapeHtml(field(fields, "user_email")) +
            "</dd><dt>Магазин</dt><dd id=\"merchant\">" + escapeHtml(req.matches[1].str()) +
            "</dd><dt>Заказ</dt><dd id=\"order\">" + escapeHtml(uid) + "</dd></dl>";
        // The form posts to the path without the query, so the hidden inputs must carry each field
        // that checkOrder and the POST handler read.
        body += "<form id=\"payForm\" method=\"post\" action=\"" + escapeHtml(req.path) + "\">";
        for (const char* name : {"pay_for", "price", "currency"})
            body += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
                    escapeHtml(field(fields, name)) + "\">";
        body += "<button id=\"payButton\" type=\"submit\">Оплатить " +
                escapeHtml(amountText(price, currency)) + "</button></form>";
        reply(res, 200, page("Оплата заказа", body));
    });
    server.post(path, [&server](const httplib::Request& req, httplib::Response& res) {
        BillingState& state = billingState(server);
        const auto fields = fieldsOf(req);
        // The hidden fields come back from the browser and may have changed: a price of 1 for an
        // order of 200 is refused here.
        if (!checkOrder(state, fields, res))
            return;
        const std::string uid = field(fields, "pay_for");
        // The dereference relies on checkOrder having returned true, which it does only after the
        // same price text was read successfully.
        const auto outcome = state.completePayOrder(uid, *readPrice(field(fields, "price")));
        if (outcome == BillingState::Payment::AlreadyPaid) {
            // Two submits at once: the second finds the order paid by the first.
            problem(res, 409, "Заказ уже оплачен",
                    kAlreadyPaid);
            return;
        }
        // Only Done reaches the success page; each outcome other than Done and AlreadyPaid is
        // answered as a failed payment.
        if (outcome != BillingState::Payment::Done) {
            problem(res, 400, "Оплата не прошла", "Заказ изменился. Создайте новый счёт.");
            return;
        }
        const std::string amount = amountText(field(fields, "price"), field(fields, "currency"));
        reply(res, 200,
              page("Оплачено", "<p id=\"status\" class=\"paid\">Оплачено</p><p>Зачислено <span "
                               "id=\"amount\">" +
                                   escapeHtml(amount) + "</span> по заказу <span id=\"order\">" +
                                   escapeHtml(uid) +
                                   "</span>. Вернитесь в программу: баланс обновится.</p>"));
    });
}

} // namespace devserver
