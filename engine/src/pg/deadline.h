// A time limit on a phase that runs on one strand: when it passes first, on_expiry runs
// (it closes the socket the phase waits on) and the phase can tell it timed out.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace ovrin::pg {

class Deadline {
public:
    // ex must be the strand the phase runs on.
    static std::shared_ptr<Deadline> start(const asio::any_io_executor& ex, std::chrono::steady_clock::duration limit,
                                           std::function<void()> on_expiry)
    {
        auto d = std::shared_ptr<Deadline>(new Deadline(ex, std::move(on_expiry)));
        d->timer_.expires_after(limit);
        d->timer_.async_wait([d](const asio::error_code& ec) {
            if (ec || d->stopped_)
                return;
            d->fired_ = true;
            d->on_expiry_();
        });
        return d;
    }
    // Called on the strand when the phase ends; after this on_expiry never runs.
    void stop()
    {
        stopped_ = true;
        on_expiry_ = nullptr;
        timer_.cancel();
    }
    bool fired() const { return fired_; }

private:
    Deadline(const asio::any_io_executor& ex, std::function<void()> on_expiry)
        : timer_(ex), on_expiry_(std::move(on_expiry)) {}
    asio::steady_timer timer_;
    std::function<void()> on_expiry_;
    bool stopped_ = false;
    bool fired_ = false;
};

}  // namespace ovrin::pg
