#pragma once

#include "qel_gpt_app/models/qel_service.h"

#include <QWidget>

class QelServiceData;

// The state of the chat feature's root: owns the backend binding and hands it down through
// the QelServiceData it builds, with the gate as its only child.
class QelRootAppState : public QWidget {
    Q_OBJECT
public:
    explicit QelRootAppState(QelService service, QWidget* parent = nullptr);

    const QelService& service() const { return _service; }
    QelServiceData* serviceData() const { return _data; }

    // Replaces the binding; the views below rebuild when the key changed.
    void setAppService(const QString& apiKey, const QString& host);

private:
    QelService _service;
    QelServiceData* _data;
};
