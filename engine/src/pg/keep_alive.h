// TCP keep-alive for direct connections to the server: a peer that vanishes (a link that
// freezes mid-query, a machine gone) ends the session within about two minutes, as the SSH
// keep-alive does for the tunnel, instead of leaving its query waiting for good.
#pragma once

#include <chrono>

namespace ovrin::pg {

struct KeepAlive {
    std::chrono::seconds idle{60};      // quiet time before the first probe
    std::chrono::seconds interval{15};  // between unanswered probes
    int probes = 4;                     // unanswered probes that end the connection
    // How long sent bytes may stay unacknowledged (and the probes with them).
    std::chrono::milliseconds user_timeout{120000};
};

KeepAlive keep_alive();
// The engine's tests shorten it; sockets opened afterwards take the new values.
void set_keep_alive(const KeepAlive& settings);

// Applies the settings to a connected TCP socket; best effort.
void apply_keep_alive(int fd);

}  // namespace ovrin::pg
