/*
 * Finds the shared backend client for a widget by searching upwards for the nearest holder.
 */
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/api/qel_api.h"

QelApiData::QelApiData(std::shared_ptr<QelApi> api, QWidget* child, QWidget* parent)
    : QelInheritedWidget(child, parent), _api(std::move(api)) {}

QelApiData& QelApiData::of(const QWidget* place) {
    if (auto* holder = findAbove<QelApiData>(place))
        return *holder;
    // A null place has no class name to read, so the message then says "nothing".
    throw QelLookupError(QStringLiteral("No QelApiData found above %1")
                             .arg(place ? QString::fromLatin1(place->metaObject()->className())
                                        : QStringLiteral("nothing")));
}

bool QelApiData::updateShouldNotify(const QelApiData& oldWidget) const {
    (void)oldWidget;
    return false;
}
