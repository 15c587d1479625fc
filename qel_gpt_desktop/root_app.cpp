#include "qel_gpt_desktop/root_app.h"

#include "qel_app_utils/utils/qel_catalogue.h"

#include <QLabel>
#include <QVBoxLayout>

ChatApp::ChatApp(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatApp"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(qelTr(QStringLiteral("app.title")), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
