/*
 * Keeps one process-wide set of keep-alive values behind a mutex and writes them onto sockets as
 * they open. apply_keep_alive copies the values through keep_alive, so a later set_keep_alive
 * changes only sockets opened after it.
 */
#include "pg/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>

namespace ovrin::pg {

namespace {
std::mutex settings_mutex;
KeepAlive settings;  // guarded by settings_mutex
}  // namespace

KeepAlive keep_alive()
{
    std::lock_guard lock(settings_mutex);
    return settings;
}

void set_keep_alive(const KeepAlive& s)
{
    std::lock_guard lock(settings_mutex);
    settings = s;
}

void apply_keep_alive(int fd)
{
    // Copied once under the lock, so all five options come from one set of values even if another
    // thread replaces them meanwhile.
    const KeepAlive k = keep_alive();
    const int on = 1;
    const int idle = static_cast<int>(k.idle.count());
    const int interval = static_cast<int>(k.interval.count());
    const int probes = k.probes;
    const auto user_timeout = static_cast<unsigned>(k.user_timeout.count());
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

}  // namespace ovrin::pg
