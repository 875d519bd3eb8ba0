// What the kernel says of this process's memory, for the tests and benchmarks that hold a step
// to a bound on it. Linux only (/proc/self); plain C++, no Qt.
#pragma once

#include <fstream>
#include <string>

namespace processMemory {

// AddressSanitizer keeps freed memory in quarantine and maps its own: resident sizes say
// nothing of the code's, and a failed allocation ends the process.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// A field of /proc/self/status in kB: "VmRSS", what the process holds now, or "VmHWM", the most
// it has held since it started or since resetPeak(). 0 when it cannot be read.
inline double kB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

inline double MiB(const std::string& field)
{
    return kB(field) / 1024.0;
}

// The most the process has held (VmHWM) becomes what it holds now; whether the kernel took it.
inline bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5" << std::flush;
    return bool(refs);
}

}  // namespace processMemory
