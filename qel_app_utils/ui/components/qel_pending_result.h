#pragma once

#include <QVariant>

#include <coroutine>
#include <memory>
#include <optional>

// A result that a dialog or a pushed page delivers once, awaited by the code that opened it.
// The first complete() wins; the waiting coroutine resumes from the event loop, never inside
// the handler that closed the dialog.
class QelPendingResult {
public:
    using Value = std::optional<QVariant>;

    struct State {
        bool done = false;
        Value value;
        std::coroutine_handle<> waiter;
    };

    QelPendingResult() : _state(std::make_shared<State>()) {}

    // Returns false when a value was already delivered.
    bool complete(Value value) const;
    bool isDone() const { return _state->done; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) noexcept;
        Value await_resume() const;
    };
    Awaiter operator co_await() const { return Awaiter{_state}; }

private:
    std::shared_ptr<State> _state;
};
