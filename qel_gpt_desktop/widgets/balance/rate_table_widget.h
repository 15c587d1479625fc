#pragma once

#include "qel_gpt_desktop/api/api_rate_plan.h"

#include <QWidget>

class QGridLayout;

// The models of one rate plan with their prices and limits: five equal columns, a header row
// underlined in the on-surface colour, one row per model in the plan's order.
// Cells are QelTextLabels named "rateHeaderCell" and "rateCell" (property "row": the model's
// gptUid, "column": 0..4).
class RateTableWidget : public QWidget {
    Q_OBJECT
public:
    explicit RateTableWidget(ApiRatePlan rate, QWidget* parent = nullptr);

    const ApiRatePlan& rate() const { return _rate; }

private:
    void _buildRows(QGridLayout* grid);
    static QWidget* _wrapHeader(const QString& text);
    static QWidget* _wrapRowCell(const QString& text);

    ApiRatePlan _rate;
};
