#include "devserver/billing_state.h"
#include "devserver/dev_server.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace devserver {

namespace {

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

// A price text as the program writes it ("200.0"); none when it is anything else.
std::optional<double> readPrice(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.e+-") != std::string::npos)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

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
    return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" +
           escapeHtml(title) + " — OnPay (локальный стенд)</title><style>" + kStyle +
           "</style></head><body><main><h1>" + escapeHtml(title) + "</h1>" + body +
           "</main></body></html>";
}

void reply(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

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
bool checkOrder(BillingState& state, const httplib::Request& req, httplib::Response& res) {
    const std::string uid = req.get_param_value("pay_for");
    const std::optional<BillingState::Json> order =
        uid.empty() ? std::nullopt : state.payOrder(uid);
    if (!order) {
        problem(res, 404, "Заказ не найден",
                "Такого заказа нет. Создайте новый счёт в программе.");
        return false;
    }
    const std::optional<double> price = readPrice(req.get_param_value("price"));
    if (req.get_param_value("currency") != "RUB" || !price ||
        *price != (*order)["amount"].get<double>()) {
        problem(res, 400, "Сумма не совпадает с заказом",
                "Сумма или валюта в ссылке отличаются от заказа. Оплата невозможна.");
        return false;
    }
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
    const std::string path = R"(/pay/([A-Za-z0-9._~-]+))";
    server.get(path, [&server](const httplib::Request& req, httplib::Response& res) {
        BillingState& state = billingState(server);
        if (!checkOrder(state, req, res))
            return;
        const std::string price = req.get_param_value("price");
        const std::string currency = req.get_param_value("currency");
        const std::string uid = req.get_param_value("pay_for");
        std::string body =
            "<dl><dt>К оплате</dt><dd id=\"amount\">" + escapeHtml(amountText(price, currency)) +
            "</dd><dt>Назначение</dt><dd id=\"note\">" + escapeHtml(req.get_param_value("note")) +
            "</dd><dt>Плательщик</dt><dd id=\"email\">" +
            escapeHtml(req.get_param_value("user_email")) +
            "</dd><dt>Магазин</dt><dd id=\"merchant\">" + escapeHtml(req.matches[1].str()) +
            "</dd><dt>Заказ</dt><dd id=\"order\">" + escapeHtml(uid) + "</dd></dl>";
        body += "<form id=\"payForm\" method=\"post\" action=\"" + escapeHtml(req.path) + "\">";
        for (const char* name : {"pay_for", "price", "currency"})
            body += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
                    escapeHtml(req.get_param_value(name)) + "\">";
        body += "<button id=\"payButton\" type=\"submit\">Оплатить " +
                escapeHtml(amountText(price, currency)) + "</button></form>";
        reply(res, 200, page("Оплата заказа", body));
    });
    server.post(path, [&server](const httplib::Request& req, httplib::Response& res) {
        BillingState& state = billingState(server);
        if (!checkOrder(state, req, res))
            return;
        const std::string uid = req.get_param_value("pay_for");
        const auto outcome = state.completePayOrder(uid, *readPrice(req.get_param_value("price")));
        if (outcome == BillingState::Payment::AlreadyPaid) {
            // Two submits at once: the second finds the order paid by the first.
            problem(res, 409, "Заказ уже оплачен",
                    kAlreadyPaid);
            return;
        }
        if (outcome != BillingState::Payment::Done) {
            problem(res, 400, "Оплата не прошла", "Заказ изменился. Создайте новый счёт.");
            return;
        }
        const std::string amount =
            amountText(req.get_param_value("price"), req.get_param_value("currency"));
        reply(res, 200,
              page("Оплачено", "<p id=\"status\" class=\"paid\">Оплачено</p><p>Зачислено <span "
                               "id=\"amount\">" +
                                   escapeHtml(amount) + "</span> по заказу <span id=\"order\">" +
                                   escapeHtml(uid) +
                                   "</span>. Вернитесь в программу: баланс обновится.</p>"));
    });
}

} // namespace devserver
