#pragma once

#include <QString>

#include <functional>
#include <memory>

// One thread that runs work items one at a time, in the order they were posted. Named by its
// label so the connection it serves shows in a debugger or `top -H`.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Lets the items already posted finish, then ends the thread. When the last owner goes
    // from inside one of the queue's own items, the thread is left to end by itself.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    void post(std::function<void()> work);
    bool isCurrentThread() const;

private:
    struct State;
    QString label_;
    std::shared_ptr<State> state_;
};
