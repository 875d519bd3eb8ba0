// The server processes on this machine that serve this process's own TCP connections to a
// port, found through the sockets in /proc: a test that silences its SSH server (SIGSTOP)
// stops the processes of its own session only, never those another test program uses.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin::ssh::testing {

namespace detail {

struct TcpSocket {
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    std::string inode;
};

inline uint16_t port_of(const std::string& address)  // "0100007F:1F90"
{
    return static_cast<uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

inline std::vector<TcpSocket> tcp_sockets()
{
    std::vector<TcpSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            out.push_back({port_of(local), port_of(remote), inode});
        }
    }
    return out;
}

// The socket inodes that the process pid holds.
inline std::set<std::string> socket_inodes(const std::string& pid)
{
    std::set<std::string> own;
    if (DIR* d = opendir(("/proc/" + pid + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256];
            const std::string link = "/proc/" + pid + "/fd/" + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (t.rfind("socket:[", 0) == 0)
                own.insert(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    return own;
}

}  // namespace detail

// The processes (this one excepted) holding the server's end of this process's connections
// to server_port: for OpenSSH, the session's processes.
inline std::vector<int> processes_serving_us(uint16_t server_port)
{
    const auto sockets = detail::tcp_sockets();
    const auto ours = detail::socket_inodes("self");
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
            const auto held = detail::socket_inodes(e->d_name);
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
