#pragma once

#include <chrono>

// The application's orderly end, run once on the GUI thread after its event loop has ended
// and before the application object goes: every connection is shut down and closed (waiting
// up to the deadline), nothing more is handed to the GUI thread, and the background pool is
// stopped. A connect or close that hangs past the deadline is left to the process's end.
class AppShutdown {
public:
    // True when everything ended within the deadline.
    static bool run(std::chrono::milliseconds deadline = std::chrono::seconds(3));
};
