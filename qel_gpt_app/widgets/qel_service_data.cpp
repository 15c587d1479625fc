/*
 * Keeps one QelService for the widgets below it and lets it be swapped in place. setService()
 * stores the new binding before it compares and emits, so a slot that calls service() already
 * reads the new one.
 */
#include "qel_gpt_app/widgets/qel_service_data.h"

#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"

QelServiceData::QelServiceData(QelService service, QelRootAppState* rootState, QWidget* child,
                               QWidget* parent)
    : QelInheritedWidget(child, parent), _service(std::move(service)), _rootState(rootState) {
    setObjectName(QStringLiteral("QelServiceData"));
}

QelServiceData& QelServiceData::of(const QWidget* place) {
    if (auto* holder = findAbove<QelServiceData>(place))
        return *holder;
    throw QelLookupError(QStringLiteral("No QelServiceData above this view"));
}

void QelServiceData::setService(QelService service) {
    // The old binding is moved out, not lost, because updateShouldNotify() compares it with the
    // stored one.
    const QelService previous = std::exchange(_service, std::move(service));
    if (updateShouldNotify(previous))
        emit dependentsShouldRebuild();
}

bool QelServiceData::updateShouldNotify(const QelService& previous) const {
    qCDebug(lcDiag).noquote() << QStringLiteral("DEBUG. QelServiceData updateShouldNotify called");
    return _service.apiKey() != previous.apiKey();
}
