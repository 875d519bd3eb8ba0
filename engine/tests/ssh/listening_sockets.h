// Which of this process's sockets listen, read from /proc/net: a tunnel must open none.
#pragma once

#include "ssh/proc_sockets.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ovrin::ssh::testing {

// The inodes of this process's sockets that listen, found through /proc/net.
inline std::set<std::string> own_listening_sockets()
{
    const std::set<std::string> own = proc::socket_inodes("self");
    std::set<std::string> listening;
    for (const auto& s : proc::tcp_sockets())
        if (s.state == "0A" && own.count(s.inode))
            listening.insert(s.table + " " + s.inode);
    std::ifstream unix_table("/proc/net/unix");
    std::string line;
    std::getline(unix_table, line);
    while (std::getline(unix_table, line)) {
        std::istringstream f(line);
        std::string num, refs, protocol, flags, type, state, inode;
        f >> num >> refs >> protocol >> flags >> type >> state >> inode;
        if (flags == "00010000" && own.count(inode))
            listening.insert("unix " + inode);
    }
    return listening;
}

}  // namespace ovrin::ssh::testing
