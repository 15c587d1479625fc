#pragma once

#include "qel_app_utils/ui/components/qel_inherited_widget.h"

#include <memory>

class QelApi;

// Holds the backend client above the desktop shell's pages and each billing dialog's content,
// so billing views find it without passing it down by hand.
class QelApiData : public QelInheritedWidget {
    Q_OBJECT
public:
    explicit QelApiData(std::shared_ptr<QelApi> api, QWidget* child = nullptr,
                        QWidget* parent = nullptr);

    // Shared, so a view's request may outlive the shell that started it.
    const std::shared_ptr<QelApi>& api() const { return _api; }

    // The nearest holder at or above place; throws QelLookupError when there is none.
    static QelApiData& of(const QWidget* place);

    // A new holder never makes its dependents rebuild.
    bool updateShouldNotify(const QelApiData& oldWidget) const;

private:
    std::shared_ptr<QelApi> _api;
};
