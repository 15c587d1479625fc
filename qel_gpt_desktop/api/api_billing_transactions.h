#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QList>

// The user's transactions. Entries stay decoded JSON objects: their members are read only
// when an entry is shown, so one odd entry does not hide the others.
class ApiBillingTransactions {
public:
    explicit ApiBillingTransactions(QList<QelJson> data);

    // Fails when "data" is not an array or any element is not an object.
    static ApiBillingTransactions fromJson(const QelJson& json);
    QelJson toJson() const;

    const QList<QelJson>& data() const { return _data; }

private:
    QList<QelJson> _data;
};
