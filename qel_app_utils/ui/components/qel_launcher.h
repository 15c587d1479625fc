#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

// Modal dialogs drawn inside the window of a screen: a dimmed scrim over the whole window and
// a Material alert-dialog card in its middle. A click on the scrim, or Escape, closes the
// dialog with no result; a control inside it closes it with a value of its choice. The dialog
// is open when the call returns; the task completes when it closes. It also closes with no
// result when the screen that opened it goes away. While it is open, what lies beneath is
// out of reach of the keyboard and of assistive technology.
//
// Enter presses the button in focus, else the dialog's default button (a QPushButton marked
// with setDefault; simpleDialog marks its last action when the caller marked none); a dialog
// without controls is closed by Enter with no result. A text field in it takes the focus.
//
//   auto* out = new QPushButton(qelTr("logout"));
//   QObject::connect(out, &QPushButton::clicked, out, [out] { QelLauncher::close(out, true); });
//   QPointer self(this);
//   const auto result = co_await QelLauncher::simpleDialog(this, {cancel, out}, text);
//   if (!self) co_return;
//   if (result && result->toBool()) ...
//
// The dialog takes ownership of the actions, content and title and deletes them when it closes;
// a body taller than the window scrolls ("qelDialogBody").
// Object names: "qelDialogScrim" (the overlay), "qelDialogCard", "qelDialogText" (the text of
// simpleDialog), "qelDialogTitle", "qelDialogContent", "qelDialogActions".
class QelLauncher {
public:
    using Result = std::optional<QVariant>;

    // Text centred in the card, the actions in a row at its end, in their order.
    static QCoro::Task<Result> simpleDialog(QWidget* screen, QList<QWidget*> actions,
                                            QString text);
    // The content as the body and the title (if any) as the heading; no action row.
    static QCoro::Task<Result> widgetDialog(QWidget* screen, QWidget* content,
                                            QWidget* title = nullptr);

    // Closes the dialog that holds insideDialog with the value; false when it is in none.
    static bool close(QWidget* insideDialog, Result value = std::nullopt);
    // Closes the topmost dialog in the window of screen (of any window when screen is null).
    static bool closeTopmost(QWidget* screen = nullptr, Result value = std::nullopt);
    // The card of the topmost open dialog in the window of screen (any window when null).
    static QWidget* topmost(QWidget* screen = nullptr);
};
