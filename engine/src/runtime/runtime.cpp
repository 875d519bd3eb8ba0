#include "runtime/runtime.h"

#include <asio/executor_work_guard.hpp>

#include <mutex>
#include <pthread.h>
#include <thread>

namespace ovrin::lib {

namespace {

struct Runtime {
    asio::io_context context{worker_count};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};

Runtime* built = nullptr;
const std::string* failure = nullptr;  // never freed, like the runtime

void build()
{
    try {
        auto* rt = new Runtime;
        for (int i = 0; i < worker_count; ++i) {
            std::thread worker([rt] {
                // A task that throws must not take a worker down with it: keep running.
                for (;;) {
                    try {
                        rt->context.run();
                        return;
                    } catch (...) {
                    }
                }
            });
            // Named before runtime() returns, so callers always see both workers by name.
            pthread_setname_np(worker.native_handle(), worker_name);
            worker.detach();
        }
        built = rt;  // never torn down: workers outlive every caller
    } catch (const std::system_error& e) {
        failure = new std::string(std::string("async runtime: ") + e.what());
    } catch (const std::exception& e) {
        failure = new std::string(std::string("async runtime: ") + e.what());
    }
}

}  // namespace

Result<asio::io_context*> runtime()
{
    static std::once_flag once;
    std::call_once(once, build);
    if (!built)
        return CoreError::make(code::internal, failure ? *failure : "async runtime: not started");
    return &built->context;
}

}  // namespace ovrin::lib
