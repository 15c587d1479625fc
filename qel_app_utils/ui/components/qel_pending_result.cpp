/*
 * Hands one value from the code that closes a dialog or page to the coroutine awaiting it, through
 * a state shared by all copies. A value delivered before the await is returned without suspending.
 */
#include "qel_app_utils/ui/components/qel_pending_result.h"

#include <QCoreApplication>
#include <QMetaObject>

bool QelPendingResult::complete(Value value) const {
    if (_state->done)
        return false;
    _state->done = true;
    _state->value = std::move(value);
    // Exchanging the handle for an empty one ensures it is resumed only once.
    if (auto waiter = std::exchange(_state->waiter, {})) {
        // Resume later: the closing control may be deleted by what the waiter does next.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    return true;
}

bool QelPendingResult::Awaiter::await_ready() const noexcept { return state->done; }

void QelPendingResult::Awaiter::await_suspend(std::coroutine_handle<> waiter) noexcept {
    state->waiter = waiter;
}

QelPendingResult::Value QelPendingResult::Awaiter::await_resume() const { return state->value; }
