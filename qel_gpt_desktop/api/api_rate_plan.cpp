/*
 * Turns a rate plan from the backend's JSON into a value object and back, and words its price for
 * display. Reading takes the members through QelJsonRead and leaves each model to ApiGptModel. The
 * models travel as a JSON object but are held as a list, so the received member names are dropped
 * and toJson() makes new ones from the model uids.
 */
#include "qel_gpt_desktop/api/api_rate_plan.h"

#include "qel_app_utils/utils/number_text.h"

ApiRatePlan::ApiRatePlan(QString uid, QString name, double price, QString currency,
                         int64_t duration, QList<ApiGptModel> models)
    : _uid(std::move(uid)), _name(std::move(name)), _price(price), _currency(std::move(currency)),
      _duration(duration), _models(std::move(models)) {}

ApiRatePlan ApiRatePlan::fromJson(const QelJson& json) {
    const QelJson& obj = QelJsonRead::object(json, "rate");
    QString uid = QelJsonRead::string(obj, "uid");
    QString name = QelJsonRead::string(obj, "name");
    const double price = QelJsonRead::floating(obj, "price");
    QString currency = QelJsonRead::string(obj, "currency");
    const int64_t duration = QelJsonRead::integer(obj, "duration");
    // Member names are not used; ordered_json keeps the members in the received order.
    QList<ApiGptModel> models;
    for (const auto& [key, value] : QelJsonRead::objectMember(obj, "models").items()) {
        (void)key;
        models.append(ApiGptModel::fromJson(value));
    }
    return ApiRatePlan(std::move(uid), std::move(name), price, std::move(currency), duration,
                       std::move(models));
}

QelJson ApiRatePlan::toJson() const {
    QelJson models = QelJson::object();
    // Keys are the uids, so of two models sharing one, the later replaces the earlier in the
    // output.
    for (const ApiGptModel& model : _models)
        models[model.uid().toStdString()] = model.toJson();
    QelJson json = QelJson::object();
    json["uid"] = _uid.toStdString();
    json["name"] = _name.toStdString();
    json["price"] = _price;
    json["currency"] = _currency.toStdString();
    json["duration"] = _duration;
    json["models"] = std::move(models);
    return json;
}

// The price is a double and the duration an integer, hence "990.0" beside "30" in one line.
QString ApiRatePlan::priceLine() const {
    return QelNumberText::of(_price) + u' ' + _currency + QStringLiteral(" за ")
           + QelNumberText::of(_duration) + QStringLiteral(" дней");
}
