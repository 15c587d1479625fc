#pragma once

#include <QtGlobal>

#include <memory>

// Lets only the newest of an object's requests, and only while the object exists, act on its
// answer. The object holds one as a member; a coroutine takes a ticket before it awaits and
// checks it after each co_await:
//
//     const QelLatestRequest::Ticket ticket = _requests.start();
//     const auto answer = co_await api->rates();
//     if (!ticket.isCurrent())
//         co_return; // a newer request began, or the object is gone
//
// A ticket only refers weakly to its guard, so checking it after the owner was deleted is safe.
// For the GUI thread: neither the guard nor its tickets are shared between threads.
class QelLatestRequest {
    struct State {
        quint64 serial = 0;
    };

public:
    class Ticket {
    public:
        // A ticket that was never issued: never current.
        Ticket() = default;

        // True while no newer request has started, nothing was cancelled and the guard exists.
        bool isCurrent() const {
            const std::shared_ptr<State> state = _state.lock();
            return state && state->serial == _serial;
        }

    private:
        friend class QelLatestRequest;
        Ticket(const std::shared_ptr<State>& state, quint64 serial)
            : _state(state), _serial(serial) {}

        std::weak_ptr<State> _state;
        quint64 _serial = 0;
    };

    QelLatestRequest() = default;
    // Tickets refer to this guard: a copy would not make them stale.
    QelLatestRequest(const QelLatestRequest&) = delete;
    QelLatestRequest& operator=(const QelLatestRequest&) = delete;

    // Begins a request: every earlier ticket goes stale.
    Ticket start() {
        cancel();
        return current();
    }

    // A ticket for the newest request so far, without beginning one: it goes stale at the next
    // start() or cancel(). An object that never calls start() gets "while alive" tickets.
    Ticket current() const { return Ticket(_state, _state->serial); }

    // Drops every outstanding ticket. Safe at any time and as often as wanted; destroying the
    // guard drops them too.
    void cancel() { ++_state->serial; }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};
