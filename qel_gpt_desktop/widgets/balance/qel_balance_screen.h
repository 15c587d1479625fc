#pragma once

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QVBoxLayout;

// The billing page of the shell: a title bar and three tabs (balance and subscription,
// transactions, rate plans). A tab's content is built when the tab is shown and discarded when
// another one is, so each visit asks the backend again.
// Object names: "billingTitleBar", "billingTab0".."billingTab2".
class QelBalanceScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { balanceTab = 0, detailsTab = 1, ratesTab = 2 };

    explicit QelBalanceScreen(QWidget* parent = nullptr);

    int currentTab() const { return _current; }
    QWidget* tabContent() const { return _content; }
    void showTab(int tab);

private:
    QWidget* _tabBar();
    QWidget* _makeContent(int tab);

    QButtonGroup* _tabs;
    QVBoxLayout* _area;
    QPointer<QWidget> _content;
    int _current = -1;
};
