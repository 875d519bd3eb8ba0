#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// Numbers a model's loads so that only the newest one's answer is used: a newer load makes
// every older ticket stale. Tickets share the counter, so they can be checked on any thread
// and still after the model is gone.
class Generation {
public:
    class Ticket {
    public:
        bool isCurrent() const { return counter_->load(std::memory_order_acquire) == value_; }

    private:
        friend class Generation;
        Ticket(std::shared_ptr<const std::atomic<quint64>> counter, quint64 value)
            : counter_(std::move(counter)), value_(value)
        {
        }

        std::shared_ptr<const std::atomic<quint64>> counter_;
        quint64 value_;
    };

    Generation() : counter_(std::make_shared<std::atomic<quint64>>(0)) {}

    // Starts a new generation; every earlier ticket stops being current.
    Ticket next() { return Ticket(counter_, counter_->fetch_add(1, std::memory_order_acq_rel) + 1); }
    Ticket current() const { return Ticket(counter_, counter_->load(std::memory_order_acquire)); }

private:
    std::shared_ptr<std::atomic<quint64>> counter_;
};
