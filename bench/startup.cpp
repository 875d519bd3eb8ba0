// Start-up: from launching the program with a fresh home folder to its connections window
// being mapped on the X server, beside a minimal Qt Widgets program showing one empty
// window, launched the same way, in interleaved rounds (median of each; --quick for fewer).
// Goal: program / minimal <= 2. Needs an X server: xvfb-run -a -s "-screen 0 1280x800x24".
#include "median.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Both programs' paths come from the build; without the application there is nothing to time.
#ifndef OVRIN_PROGRAM
#define OVRIN_PROGRAM ""
#define MINIMAL_PROGRAM ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::string windowTitle(xcb_connection_t* x, xcb_window_t window)
{
    const char name[] = "_NET_WM_NAME";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof name - 1, name), nullptr);
    std::string title;
    for (xcb_atom_t property : {atom ? atom->atom : xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (reply) {
            title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        if (!title.empty())
            break;
    }
    std::free(atom);
    return title;
}

// Milliseconds from the launch to the map of a top-level window titled `title`; the program
// is ended afterwards. Every launch gets a home and runtime folder of its own.
double timeToWindow(xcb_connection_t* x, const std::string& program, const std::string& title)
{
    char scratch[] = "/tmp/ovrin-startup.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string home = std::string(scratch) + "/home", run = std::string(scratch) + "/run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HOME=", 5) && std::strncmp(*e, "XDG_", 4) && std::strncmp(*e, "QT_QPA_PLATFORM=", 16))
            env.emplace_back(*e);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + run);
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    const auto started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    double ms = -1;
    while (ms < 0) {
        xcb_generic_event_t* event = xcb_wait_for_event(x);
        if (!event) {
            std::fprintf(stderr, "the X connection broke\n");
            std::exit(1);
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (windowTitle(x, map->window) == title)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        std::free(event);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(scratch);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (!*OVRIN_PROGRAM || !*MINIMAL_PROGRAM) {
        std::fprintf(stderr, "bench_startup was built without the application\n");
        return 1;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (!x || xcb_connection_has_error(x)) {
        std::fprintf(stderr, "bench_startup needs an X server: run it under xvfb-run -a -s \"-screen 0 1280x800x24\"\n");
        return 1;
    }
    // Top-level windows are the root's children: their maps come to a listener on the root.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const int rounds = quick ? 3 : 11;
    std::vector<double> app, minimal;
    timeToWindow(x, OVRIN_PROGRAM, "Ovrin"); // warms the disk cache for both sides
    timeToWindow(x, MINIMAL_PROGRAM, "Minimal");
    for (int i = 0; i < rounds; ++i) {
        app.push_back(timeToWindow(x, OVRIN_PROGRAM, "Ovrin"));
        minimal.push_back(timeToWindow(x, MINIMAL_PROGRAM, "Minimal"));
    }
    const double a = median(app), m = median(minimal);
    std::printf("start-up to the connections window: %.1f ms; minimal Qt window: %.1f ms (median of %d)\n", a, m,
                rounds);
    std::printf("ratio %.2f (goal <= 2)\n", a / m);
    xcb_disconnect(x);
    return 0;
}
