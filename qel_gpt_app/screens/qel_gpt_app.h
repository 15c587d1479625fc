#pragma once

#include "qel_gpt_app/models/qel_service.h"

#include <QWidget>

class QelRootAppState;

// The chat feature's root view, bound to a backend by its creator. Its state takes the binding
// once, when it is made; later only QelRootAppState::setAppService replaces it.
class QelGptApp : public QWidget {
    Q_OBJECT
public:
    explicit QelGptApp(QelService service, QWidget* parent = nullptr);

    const QelService& service() const { return _service; }
    QelRootAppState* state() const { return _state; }

private:
    QelService _service;
    QelRootAppState* _state;
};
