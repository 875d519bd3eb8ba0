#include "runtime/runtime.h"

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>

#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace ovrin::lib {

namespace {

struct Runtime {
  asio::io_context context{worker_count};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::vector<std::thread> workers;
};

Runtime* built = nullptr;
std::string failure;

// At process exit the workers stop before the statics they may still touch (asio's error
// categories among them) are destroyed; a connection's last teardown must not race exit.
void stop_at_exit() {
  if (!built) return;
  built->context.stop();
  for (auto& worker : built->workers)
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

void build() {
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
      rt->workers.push_back(std::move(worker));
    }
    built = rt;  // kept for the life of the process
    // Function-local statics built before the handler is registered outlive it.
    asio::system_category();
    asio::error::get_misc_category();
    asio::error::get_netdb_category();
    asio::error::get_addrinfo_category();
    std::atexit(stop_at_exit);
  } catch (const std::system_error& e) {
    failure = std::string("async runtime: ") + e.what();
  } catch (const std::exception& e) {
    failure = std::string("async runtime: ") + e.what();
  }
}

}  // namespace

Result<asio::io_context*> runtime() {
  static std::once_flag once;
  std::call_once(once, build);
  if (!built) return CoreError::make(code::internal, failure);
  return &built->context;
}

}  // namespace ovrin::lib
