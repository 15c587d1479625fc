/*
 * Shows one child at a time, a key form or a chat screen, chosen by whether the service binding
 * holds a key. The first showEvent finds the QelServiceData above and subscribes to it; each of
 * its signals refills the inputs and swaps the child through _show. Saving validates the inputs
 * and passes them to the root state, but swaps nothing itself. The inputs and error labels move
 * between the gate and the current form, so they must be back under the gate before a form is
 * deleted.
 */
#include "qel_gpt_app/screens/apiGate/qel_api_gate_screen.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/screens/qel_root_app_state.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/widgets/qel_service_data.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QelApiGateScreen::QelApiGateScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qelApiGate"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The inputs outlive the form, so their texts are kept while the chat screen is shown.
    _host = new QLineEdit(this);
    _key = new QLineEdit(this);
    _hostError = new QLabel(this);
    _keyError = new QLabel(this);
    _host->hide();
    _key->hide();
    _hostError->hide();
    _keyError->hide();
}

void QelApiGateScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the gate again after a hide must not connect twice or replace a running chat.
    if (_holder)
        return;
    _holder = &QelServiceData::of(this);
    connect(_holder, &QelInheritedWidget::dependentsShouldRebuild, this,
            &QelApiGateScreen::_dependenciesChanged);
    _dependenciesChanged();
}

void QelApiGateScreen::_dependenciesChanged() {
    const QelService& service = _holder->service();
    _host->setText(service.host());
    _key->setText(service.apiKey().value_or(QString()));
    // Tests whether a key is set, not its text: an optional holding an empty string still leads to
    // the chat screen.
    _show(service.apiKey() ? _apiKeyPresent() : _apiKeyRequired());
}

void QelApiGateScreen::_show(QWidget* child) {
    // The new child is built before this runs. When one form follows another, the inputs already
    // sit in the new form, and the isAncestorOf test leaves them there.
    if (_shown) {
        // The inputs belong to the gate; take them back before the form goes.
        for (QWidget* w : {static_cast<QWidget*>(_host), static_cast<QWidget*>(_key),
                           static_cast<QWidget*>(_hostError), static_cast<QWidget*>(_keyError)})
            if (w->parentWidget() != this && _shown->isAncestorOf(w)) {
                w->setParent(this);
                w->hide();
            }
        layout()->removeWidget(_shown);
        _shown->hide();
        // The swap may run inside a click of the form's own Save button, so the form is deleted
        // only when control is back in the event loop.
        _shown->deleteLater();
    }
    _shown = child;
    layout()->addWidget(child);
    child->show();
}

QWidget* QelApiGateScreen::_apiKeyPresent() {
    _chat = new QelChatScreen;
    _form = nullptr;
    return _chat;
}

QWidget* QelApiGateScreen::_input(QLineEdit* input, QLabel* error) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    input->setMinimumHeight(48);
    input->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    column->addWidget(input);
    error->setText(qelTr(QStringLiteral("app.required")));
    error->setFont(QelTheme::font(QelTextStyle::bodySmall));
    error->setStyleSheet(QStringLiteral("color: %1; padding-left: 12px;")
                             .arg(QelTheme::css(QelTheme::colors().error)));
    error->hide();
    column->addWidget(error);
    // Undoes the hide done by the constructor or by _show; the error label stays hidden until
    // _validate finds the input empty.
    input->show();
    return box;
}

QWidget* QelApiGateScreen::_apiKeyRequired() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("qelApiKeyForm"));
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* column = new QWidget;
    column->setMinimumWidth(380);
    column->setMaximumWidth(420);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(12);

    _host->setObjectName(QStringLiteral("qelHostInput"));
    _host->setPlaceholderText(qelTr(QStringLiteral("app.hostHint")));
    _host->setAccessibleName(_host->placeholderText());
    _hostError->setObjectName(QStringLiteral("qelHostError"));
    layout->addWidget(_input(_host, _hostError));

    _key->setObjectName(QStringLiteral("qelKeyInput"));
    _key->setPlaceholderText(qelTr(QStringLiteral("app.apiKeyHint")));
    _key->setAccessibleName(_key->placeholderText());
    _keyError->setObjectName(QStringLiteral("qelKeyError"));
    layout->addWidget(_input(_key, _keyError));

    // The layout spacing is 12, so this adds 20 - 12 = 8, and both together put 20 pixels above
    // the button.
    layout->addSpacing(20 - layout->spacing());
    auto* save = new QPushButton(qelTr(QStringLiteral("app.save")));
    save->setObjectName(QStringLiteral("qelGateSave"));
    save->setAccessibleName(save->text());
    save->setProperty("qelFilled", true);
    save->setFixedHeight(50);
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QPushButton::clicked, this, &QelApiGateScreen::_submitServiceKey);
    layout->addWidget(save);

    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    _form = page;
    _chat = nullptr;
    return page;
}

bool QelApiGateScreen::_validate() {
    // A text of blanks is valid; only an empty input is not.
    const bool hostOk = !_host->text().isEmpty();
    // Both inputs are tested before the return, so an empty host and an empty key show their
    // errors together.
    const bool keyOk = !_key->text().isEmpty();
    _hostError->setVisible(!hostOk);
    _keyError->setVisible(!keyOk);
    return hostOk && keyOk;
}

void QelApiGateScreen::_submitServiceKey() {
    if (!_validate())
        return;
    if (QelRootAppState* root = _holder ? _holder->rootState() : nullptr)
        root->setAppService(_key->text(), _host->text());
}
