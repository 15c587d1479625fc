#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// A Material top app bar for pages: back arrow, title and trailing actions. The back arrow
// emits backClicked and, while popOnBack is on (the default), pops the pushed page holding the
// bar with no result.
//
//   auto* bar = new QelTitleBar(qelTr("chatSettingsScreenTitle"));
//   bar->addAction(saveButton);
//
// Object names: "qelTitleBar", "qelBackButton", "qelTitleBarTitle".
class QelTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit QelTitleBar(const QString& title = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setBackVisible(bool visible);
    void setPopOnBack(bool pop) { _popOnBack = pop; }
    // Trailing actions, in the order added.
    void addAction(QWidget* action);
    QToolButton* backButton() const { return _back; }

    // A round icon button of the bar's kind (48 × 48, 24-pixel icon).
    static QToolButton* iconButton(const QString& iconName, const QString& accessibleName,
                                   QWidget* parent = nullptr);

signals:
    void backClicked();

private:
    QToolButton* _back;
    QLabel* _title;
    QHBoxLayout* _actions;
    bool _popOnBack = true;
};
