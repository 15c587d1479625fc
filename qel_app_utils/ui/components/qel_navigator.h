#pragma once

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>

#include <optional>

// A stack of full pages laid over the whole window of a screen. A pushed page covers the window
// until it is popped; the task of push completes with the value given to pop, or with none when
// the page is popped without one (Escape does that, as a back arrow does), or goes away with
// its window or the screen that pushed it. The screen beneath is out of reach meanwhile.
//
//   QPointer self(this);
//   const auto result = co_await QelNavigator::push(this, new QelChatSettingsScreen(args));
//   if (!self || !result) co_return;           // back arrow: no result
//   apply(result->value<QelChatSettingsArgs>());
//
// Inside the page: QelNavigator::pop(this, QVariant::fromValue(args)) or pop(this).
// Object name of the layer holding a page: "qelNavigatorPage".
class QelNavigator {
public:
    using Result = std::optional<QVariant>;

    // Lays page over the window of screen and takes ownership of it (deleted after pop).
    static QCoro::Task<Result> push(QWidget* screen, QWidget* page);
    // Removes the pushed page that holds insidePage; false when it is on no pushed page.
    static bool pop(QWidget* insidePage, Result value = std::nullopt);
    // The topmost pushed page over the window of screen (any window when null), or nullptr.
    static QWidget* topmost(QWidget* screen = nullptr);
};
