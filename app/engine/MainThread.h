#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

// Hands work back to the GUI thread from any thread.
class MainThread {
public:
    // The object a result is meant for, tracked from the moment it is named (on the GUI
    // thread). No object means the work always runs.
    class Receiver {
    public:
        Receiver(QObject* object = nullptr) : object_(object), guarded_(object != nullptr) {}
        bool alive() const { return !guarded_ || !object_.isNull(); }

    private:
        QPointer<QObject> object_;
        bool guarded_;
    };

    // Runs work on the GUI thread unless the receiver has been destroyed by then.
    static void post(Receiver receiver, std::function<void()> work);
};
