/*
 * Maps one model between JSON and an immutable value object. fromJson() reads the members into
 * locals and builds the object only once they are all read, so a failed read leaves nothing half
 * filled; toJson() writes the same keys back.
 */
#include "qel_gpt_desktop/api/api_gpt_model.h"

ApiGptModel::ApiGptModel(QString uid, QString gptUid, QString name, double inPrice,
                         double outPrice, int64_t maxTokens, std::optional<QString> comment)
    : _uid(std::move(uid)), _gptUid(std::move(gptUid)), _name(std::move(name)), _inPrice(inPrice),
      _outPrice(outPrice), _maxTokens(maxTokens), _comment(std::move(comment)) {}

ApiGptModel ApiGptModel::fromJson(const QelJson& json) {
    const QelJson& obj = QelJsonRead::object(json, "model");
    QString uid = QelJsonRead::string(obj, "uid");
    QString gptUid = QelJsonRead::string(obj, "gpt_uid");
    QString name = QelJsonRead::string(obj, "name");
    const double inPrice = QelJsonRead::floating(obj, "in_price");
    const double outPrice = QelJsonRead::floating(obj, "out_price");
    const int64_t maxTokens = QelJsonRead::integer(obj, "max_tokens");
    // The comment is read from obj, not from the moved locals, so the order in which the arguments
    // are evaluated does not matter.
    return ApiGptModel(std::move(uid), std::move(gptUid), std::move(name), inPrice, outPrice,
                       maxTokens, QelJsonRead::optionalString(obj, "comment"));
}

QelJson ApiGptModel::toJson() const {
    QelJson json = QelJson::object();
    json["uid"] = _uid.toStdString();
    json["gpt_uid"] = _gptUid.toStdString();
    json["name"] = _name.toStdString();
    json["in_price"] = _inPrice;
    json["out_price"] = _outPrice;
    json["max_tokens"] = _maxTokens;
    // An absent comment leaves the key out instead of writing null; an empty one is still written.
    if (_comment)
        json["comment"] = _comment->toStdString();
    return json;
}
