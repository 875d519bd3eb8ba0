/*
 * Checks that ovrin::lib::runtime() builds its io_context lazily and only once. Before the first
 * call threads_named reports no "ovrin-core" thread. Eight concurrent first callers all receive
 * the same pointer, after which exactly two such threads exist, and work posted to it runs on one
 * of them without adding a third.
 */
#include "runtime/runtime.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "thread_names.h"

#include <dirent.h>

#include <fstream>
#include <future>
#include <string>

namespace {

}  // namespace

TEST(Runtime, BuiltOnFirstUseWithExactlyTwoNamedWorkers)
{
    EXPECT_EQ(threads_named("ovrin-core"), 0);
    // Concurrent first users all get the one runtime.
    std::vector<std::future<asio::io_context*>> users;
    for (int i = 0; i < 8; ++i)
        users.push_back(std::async(std::launch::async, [] { return ovrin::lib::runtime().value(); }));
    asio::io_context* first = users[0].get();
    for (size_t i = 1; i < users.size(); ++i)
        EXPECT_EQ(users[i].get(), first);
    EXPECT_EQ(threads_named("ovrin-core"), 2);

    // Work posted to it runs on a worker.
    std::promise<std::string> where;
    asio::post(*first, [&] {
        // Linux limits a thread name to 15 bytes plus its terminator, so 16 bytes holds any name
        // pthread_getname_np returns.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        where.set_value(name);
    });
    EXPECT_EQ(where.get_future().get(), "ovrin-core");
    EXPECT_EQ(threads_named("ovrin-core"), 2);
}
