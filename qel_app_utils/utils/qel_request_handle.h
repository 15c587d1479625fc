#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Gives up one request, and only that one. The caller makes a handle, hands it to the request
// (which says how it is stopped) and keeps it; cancel() then stops that request wherever it
// is: a read not begun is skipped, a connection opening is closed, and the awaiting caller
// gets the request's "given up" answer. Copies share the request. Safe to check from the
// thread that runs the request.
class QelRequestHandle {
public:
    QelRequestHandle() : _state(std::make_shared<State>()) {}

    void cancel() const {
        std::function<void()> stop;
        {
            std::lock_guard lock(_state->mutex);
            if (_state->canceled)
                return;
            _state->canceled = true;
            stop = std::move(_state->stop);
        }
        if (stop)
            stop();
    }
    bool isCanceled() const { return _state->canceled; }

    // The request's side: how it is stopped. Run at once when the handle was cancelled before.
    void onCancel(std::function<void()> stop) const {
        {
            std::lock_guard lock(_state->mutex);
            if (!_state->canceled) {
                _state->stop = std::move(stop);
                return;
            }
        }
        if (stop)
            stop();
    }

private:
    struct State {
        std::mutex mutex;
        std::atomic<bool> canceled{false};
        std::function<void()> stop;
    };
    std::shared_ptr<State> _state;
};
