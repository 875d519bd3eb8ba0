// The server processes on this machine that serve this process's own TCP connections to a
// port, found through the sockets in /proc: a test that silences its SSH server (SIGSTOP)
// stops the processes of its own session only, never those another test program uses.
#pragma once

#include "ssh/proc_sockets.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ovrin::ssh::testing {

// The processes (this one excepted) holding the server's end of this process's connections
// to server_port: for OpenSSH, the session's processes.
inline std::vector<int> processes_serving_us(uint16_t server_port)
{
    const auto sockets = proc::tcp_sockets();
    const auto ours = proc::socket_inodes("self");
    std::set<uint16_t> our_ports;
    for (const auto& s : sockets)
        if (s.remote_port == server_port && ours.count(s.inode))
            our_ports.insert(s.local_port);
    std::set<std::string> server_ends;
    for (const auto& s : sockets)
        if (s.local_port == server_port && our_ports.count(s.remote_port))
            server_ends.insert(s.inode);
    std::vector<int> pids;
    if (server_ends.empty())
        return pids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0 || pid == getpid())
                continue;
            const auto held = proc::socket_inodes(e->d_name);
            if (std::any_of(server_ends.begin(), server_ends.end(), [&](const std::string& i) { return held.count(i); }))
                pids.push_back(pid);
        }
        closedir(d);
    }
    return pids;
}

// The processes serving this process's connections to server_port, stopped (SIGSTOP) as a
// silent server, and woken again when this goes.
class SilencedServer {
public:
    explicit SilencedServer(uint16_t server_port) : pids_(processes_serving_us(server_port))
    {
        signal(SIGSTOP);
    }
    ~SilencedServer() { signal(SIGCONT); }
    SilencedServer(const SilencedServer&) = delete;
    SilencedServer& operator=(const SilencedServer&) = delete;

    bool empty() const { return pids_.empty(); }
    void signal(int sig) const
    {
        for (int pid : pids_)
            ::kill(pid, sig);
    }

private:
    std::vector<int> pids_;
};

}  // namespace ovrin::ssh::testing
