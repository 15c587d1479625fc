/*
 * Wraps the gate screen in a QelServiceData that fills the widget, and passes a new binding to
 * that same object instead of building another.
 */
#include "qel_gpt_app/screens/qel_root_app_state.h"

#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/screens/apiGate/qel_api_gate_screen.h"
#include "qel_gpt_app/widgets/qel_service_data.h"

#include <QVBoxLayout>

QelRootAppState::QelRootAppState(QelService service, QWidget* parent)
    : QWidget(parent), _service(std::move(service)) {
    setObjectName(QStringLiteral("qelRootAppState"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _data = new QelServiceData(_service, this, new QelApiGateScreen);
    layout->addWidget(_data);
}

void QelRootAppState::setAppService(const QString& apiKey, const QString& host) {
    qCInfo(lcDiag).noquote() << QStringLiteral("QelRootAppState setAppService");
    _service = QelService(apiKey, host);
    // Handed down after the own copy is replaced, so service() already gives the new binding while
    // the views react.
    _data->setService(_service);
}
