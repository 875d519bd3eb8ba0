#pragma once

#include "base/Generation.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <optional>

// Hands work back to the GUI thread from any thread.
class MainThread {
public:
    // Whom an answer is for. Named explicitly: a guarded object (tracked from the moment it is
    // named, on the GUI thread), optionally with a generation ticket so that a superseded
    // load's answer is not used; or unguarded(), for work that must run whoever asked.
    // A null object is never alive: forgetting the receiver cannot mean "always run".
    class Receiver {
    public:
        Receiver(QObject* object) : object_(object), guarded_(true) {}
        Receiver(QObject* object, Generation::Ticket ticket)
            : object_(object), ticket_(std::move(ticket)), guarded_(true)
        {
        }
        Receiver(std::nullptr_t) = delete;
        static Receiver unguarded() { return Receiver(); }

        // Whether the answer is still wanted; safe to ask from any thread.
        bool alive() const
        {
            return !guarded_ || (!object_.isNull() && (!ticket_ || ticket_->isCurrent()));
        }

    private:
        Receiver() = default;

        QPointer<QObject> object_;
        std::optional<Generation::Ticket> ticket_;
        bool guarded_ = false;
    };

    // Runs work on the GUI thread unless the receiver is no longer alive by then, or the
    // application is shutting down.
    static void post(const Receiver& receiver, std::function<void()> work);
    // From here on nothing more is handed to the GUI thread, so no worker touches the
    // application object while it goes away. Called by the shutdown, on the GUI thread.
    static void stop();
};
