// Which of this process's sockets listen, read from /proc/net: a tunnel must open none.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ovrin::ssh::testing {

// The inodes of this process's sockets that listen, found through /proc/net.
inline std::set<std::string> own_listening_sockets()
{
    std::set<std::string> own;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[256];
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            std::string t(target, static_cast<size_t>(n));
            if (t.rfind("socket:[", 0) == 0)
                own.insert(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    std::set<std::string> listening;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (state == "0A" && own.count(inode))
                listening.insert(std::string(table) + " " + inode);
        }
    }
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
