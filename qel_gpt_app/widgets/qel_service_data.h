#pragma once

#include "qel_app_utils/ui/components/qel_inherited_widget.h"
#include "qel_gpt_app/models/qel_service.h"

class QelRootAppState;

// Holder of the chat feature's backend binding, placed above every chat view. Views find it
// with of() and rebuild on dependentsShouldRebuild(), which fires only when the key changed.
class QelServiceData : public QelInheritedWidget {
    Q_OBJECT
public:
    QelServiceData(QelService service, QelRootAppState* rootState, QWidget* child = nullptr,
                   QWidget* parent = nullptr);

    const QelService& service() const { return _service; }
    // The root that owns the binding and can replace it.
    QelRootAppState* rootState() const { return _rootState; }

    // The nearest holder at or above place; throws QelLookupError when there is none.
    static QelServiceData& of(const QWidget* place);

    // Takes a new binding; dependents are told to rebuild when updateShouldNotify says so.
    void setService(QelService service);
    // True exactly when the key differs from the previous binding's (the host is not compared).
    bool updateShouldNotify(const QelService& previous) const;

private:
    QelService _service;
    QelRootAppState* _rootState;
};
