// How many of this process' threads carry a given name, read from /proc.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

inline int threads_named(const std::string& name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            ++n;
    }
    closedir(d);
    return n;
}
