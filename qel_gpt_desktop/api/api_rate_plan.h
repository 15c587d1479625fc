/*
 * Holds one rate plan as a value that has no setters: it is filled by the constructor, usually
 * through fromJson(), and then read through accessors.
 */
#pragma once

#include "qel_gpt_desktop/api/api_gpt_model.h"

#include <QList>
#include <QString>

#include <cstdint>

// One rate plan with its models, in the order the backend listed them.
class ApiRatePlan {
public:
    ApiRatePlan(QString uid, QString name, double price, QString currency, int64_t duration,
                QList<ApiGptModel> models);

    static ApiRatePlan fromJson(const QelJson& json);
    QelJson toJson() const;

    const QString& uid() const { return _uid; }
    const QString& name() const { return _name; }
    double price() const { return _price; }
    const QString& currency() const { return _currency; }
    int64_t duration() const { return _duration; }
    // The reference points into this plan, so copy the list if it must outlive the plan.
    const QList<ApiGptModel>& models() const { return _models; }

    // "990.0 руб за 30 дней"
    QString priceLine() const;

private:
    QString _uid;
    QString _name;
    double _price;
    QString _currency;
    // Counted in days, as priceLine() words it.
    int64_t _duration;
    QList<ApiGptModel> _models;
};
