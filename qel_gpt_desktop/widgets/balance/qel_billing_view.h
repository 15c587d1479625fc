#pragma once

#include "qel_app_utils/utils/qel_latest_request.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

class QelApi;
class QFrame;
class QScrollArea;
class QVBoxLayout;

// Base of the billing views that ask the backend at every build: one body at a time (progress,
// error box or content), replaced when the newest answer arrives. The parts the views share
// (progress, error box, cards) are built here so the tabs look alike.
class QelBillingView : public QWidget {
    Q_OBJECT
public:
    explicit QelBillingView(QWidget* parent = nullptr);

    // The body on show: progress ("billingProgress"), error box ("billingError") or content.
    QWidget* body() const { return _body; }

    // A busy indicator centred in its space.
    static QWidget* progress();
    // "Billing Error: " and the description, centred, in the error colour.
    static QWidget* errorBox(const QString& description);
    // A Material card named name; colour defaults to the theme's card colour.
    static QFrame* card(const QString& name, const QColor& color);
    static QFrame* card(const QString& name);

    // A view inside a dialog whose content changed size: the dialog's scrolling body does not
    // pass size changes up on its own, so tell it.
    static void contentSizeChanged(QWidget* inside);

protected:
    // Asks the backend client above this view with ask(api), then shows makeContent(answer);
    // any failure on the way (no client above, the request, building the content) shows as
    // the error box. An answer overtaken by a newer load, or for a view that is gone, is
    // dropped.
    template <class Ask, class MakeContent> QCoro::Task<> load(Ask ask, MakeContent makeContent);

    // A transparent scroll area named name whose widget is a transparent column named
    // columnName; content goes into the column's layout.
    struct ScrollColumn {
        QScrollArea* scroll;
        QVBoxLayout* layout;
    };
    static ScrollColumn scrollColumn(const QString& name, const QString& columnName);

    // Replaces the body on show (deleting the old one).
    void setBody(QWidget* body);

private:
    std::shared_ptr<QelApi> _api() const;

    QVBoxLayout* _layout;
    QWidget* _body = nullptr;
    QelLatestRequest _loads;
};

template <class Ask, class MakeContent>
QCoro::Task<> QelBillingView::load(Ask ask, MakeContent makeContent) {
    const QelLatestRequest::Ticket ticket = _loads.start();
    try {
        const std::shared_ptr<QelApi> api = _api();
        const auto answer = co_await ask(*api);
        if (ticket.isCurrent())
            setBody(makeContent(answer));
    } catch (const std::exception& e) {
        if (ticket.isCurrent())
            setBody(errorBox(QString::fromUtf8(e.what())));
    }
}
