#pragma once

#include <QWidget>

// The billing page of the shell. For now a plain page with its heading; the balance,
// transactions and rate-plan tabs live here once built.
class QelBalanceScreen : public QWidget {
    Q_OBJECT
public:
    explicit QelBalanceScreen(QWidget* parent = nullptr);
};
