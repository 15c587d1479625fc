#pragma once

// Runs a coroutine task to its end from a test. QCoro::waitFor never returns when the task
// fails; qelWait rethrows the failure here instead.

#include "qel_app_utils/utils/qel_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace QelTestWaitDetail {

template <class T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <class T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Outcome<bool>> captureVoid(QCoro::Task<> task) {
    Outcome<bool> outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace QelTestWaitDetail

template <class T> T qelWait(QCoro::Task<T>&& task) {
    if constexpr (std::is_void_v<T>) {
        auto outcome = QCoro::waitFor(QelTestWaitDetail::captureVoid(std::move(task)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } else {
        auto outcome = QCoro::waitFor(QelTestWaitDetail::capture<T>(std::move(task)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }
}

// "" when the task succeeds, else the text people are shown for its failure.
template <class T> QString qelFailureText(QCoro::Task<T>&& task) {
    try {
        qelWait(std::move(task));
        return {};
    } catch (const QelError& e) {
        return e.description();
    }
}
