// Running one operation on the runtime to its end while the calling thread waits.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <future>
#include <optional>
#include <utility>

namespace ovrin::pg {

// Runs work on its own strand of ctx and blocks until it ends; rethrows what it threw.
// Never call this on a runtime worker.
inline void block_on(asio::io_context& ctx, asio::awaitable<void> work)
{
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(asio::make_strand(ctx), std::move(work), [done = std::move(done)](std::exception_ptr e) mutable {
        if (e)
            done.set_exception(e);
        else
            done.set_value();
    });
    finished.get();
}

namespace detail {
template <class T>
asio::awaitable<void> store(asio::awaitable<T> work, std::optional<T>& out)
{
    out.emplace(co_await std::move(work));
}
}  // namespace detail

template <class T>
T block_on(asio::io_context& ctx, asio::awaitable<T> work)
{
    std::optional<T> out;
    block_on(ctx, detail::store(std::move(work), out));
    return std::move(*out);
}

}  // namespace ovrin::pg
