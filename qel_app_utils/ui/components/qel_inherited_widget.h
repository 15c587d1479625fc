#pragma once

#include <QPointer>
#include <QWidget>

// A holder placed above a group of views: views below find it by walking up the widget tree
// (dialogs and pushed pages wrap their content in a holder of their own, since they do not
// stand under the page). A holder whose data changed notifies its dependents when the
// subclass says they should rebuild.
class QelInheritedWidget : public QWidget {
    Q_OBJECT
public:
    explicit QelInheritedWidget(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return _child; }

    // The nearest holder of type T at or above place, or nullptr.
    template <class T>
    static T* findAbove(const QWidget* place) {
        for (auto* w = const_cast<QWidget*>(place); w; w = w->parentWidget())
            if (auto* holder = dynamic_cast<T*>(w))
                return holder;
        return nullptr;
    }

signals:
    // Emitted when the held data changed and dependents should rebuild.
    void dependentsShouldRebuild();

private:
    QPointer<QWidget> _child;
};
