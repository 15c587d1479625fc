/*
 * Fills the root widget, without margins, with a single QelRootAppState that receives its own copy
 * of the service by value.
 */
#include "qel_gpt_app/screens/qel_gpt_app.h"

#include "qel_gpt_app/screens/qel_root_app_state.h"

#include <QVBoxLayout>

QelGptApp::QelGptApp(QelService service, QWidget* parent)
    : QWidget(parent), _service(std::move(service)) {
    setObjectName(QStringLiteral("qelGptApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _state = new QelRootAppState(_service, this);
    layout->addWidget(_state);
}
