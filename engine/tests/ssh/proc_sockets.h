// This machine's TCP sockets and the socket inodes a process holds, as /proc tells them.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin::ssh::testing::proc {

struct TcpSocket {
    std::string table;  // "/proc/net/tcp" or "/proc/net/tcp6"
    // Host-order numbers read from the hex after the colon of each address column.
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    std::string state;  // "0A": listening
    // Kept as text so it compares directly with the numbers taken from socket:[…] links.
    std::string inode;
};

inline uint16_t port_of(const std::string& address)  // "0100007F:1F90"
{
    // Parses the hex after the colon: 0100007F:1F90 gives 8080. With no colon, npos + 1 wraps to 0
    // and the whole text is parsed.
    return static_cast<uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

inline std::vector<TcpSocket> tcp_sockets()
{
    std::vector<TcpSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Drops the header line before the rows.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            // The inode is the tenth whitespace-separated column.
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            out.push_back({table, port_of(local), port_of(remote), state, inode});
        }
    }
    return out;
}

// The socket inodes that the process pid ("self" for this one) holds.
inline std::set<std::string> socket_inodes(const std::string& pid)
{
    std::set<std::string> own;
    // An unreadable directory, such as a gone pid or one without permission, leaves the set empty.
    if (DIR* d = opendir(("/proc/" + pid + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256];
            const std::string link = "/proc/" + pid + "/fd/" + e->d_name;
            // readlink writes no terminating NUL, so n sizes the text. A failure (-1) gives an
            // empty text that matches nothing.
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? static_cast<size_t>(n) : 0);
            // A link such as socket:[12345] loses its 8-character prefix and closing bracket,
            // leaving 12345.
            if (t.rfind("socket:[", 0) == 0)
                own.insert(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    return own;
}

}  // namespace ovrin::ssh::testing::proc
