// Start-up: from launching the program with a fresh home folder to the settled frame of its
// connections window on the X server, beside a minimal Qt Widgets program painting one empty
// window, launched the same way, in interleaved rounds (medians of each side, and of each
// round's own ratio; --quick for fewer, OVRIN_BENCH_ROUNDS for more). Paints are seen from the
// server itself: every new top-level window gets a DAMAGE object when it is created, the first
// damage of the titled window is its first frame (Qt's windows have no background the server
// would paint on map), and the settled frame is the last damage before the window stays
// unchanged for 300 ms (parts of a window, such as a panel filled after the first frame, are
// repainted after it). Also shown: the first frame and the map alone, and each program's
// private memory once it has idled after its first frame. Goals: settled frame <= 1.5x the
// minimal window's; idle private memory <= 2x.
// Needs an X server: xvfb-run -a -s "-screen 0 1280x800x24".
#include "median.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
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

struct Launch {
    double mappedMs = -1;
    double paintedMs = -1;
    double settledMs = -1;
    long privateKb = 0;
};

// How long the window must stay unchanged for its last frame to count as the settled one.
constexpr int quietMs = 300;

// The process's private memory in kB: its dirty pages (heap, stacks, library data it wrote).
// Clean pages of libraries are left out: whether they count as private depends on what else
// maps the same libraries at that moment.
long privateMemoryKb(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0, total = 0;
    std::string unit;
    while (rollup >> key) {
        if (key == "Private_Dirty:") {
            rollup >> value >> unit;
            total += value;
        }
    }
    return total;
}

// From the launch to the map, the first paint and the settled frame of a top-level window
// titled `title`; then, after it has idled for 1.5 s, its private memory; the program is
// ended afterwards.
// Every launch gets a home and runtime folder of its own.
Launch launch(xcb_connection_t* x, uint8_t damageEvent, const std::string& program, const std::string& title)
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
    const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    Launch out;
    std::map<xcb_window_t, xcb_damage_damage_t> damages;
    // Events until the titled window has stayed unchanged for quietMs after a damage (each
    // damage is taken off again, so the next paint reports anew).
    pollfd connection{xcb_get_file_descriptor(x), POLLIN, 0};
    while (out.settledMs < 0 || since() - out.settledMs < quietMs) {
        xcb_generic_event_t* event = xcb_poll_for_event(x);
        if (!event) {
            if (xcb_connection_has_error(x)) {
                std::fprintf(stderr, "the X connection broke\n");
                std::exit(1);
            }
            const int wait = out.settledMs < 0 ? 1000 : std::max(1, int(quietMs - (since() - out.settledMs)));
            poll(&connection, 1, wait);
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* create = reinterpret_cast<xcb_create_notify_event_t*>(event);
            const xcb_damage_damage_t damage = xcb_generate_id(x);
            xcb_damage_create(x, damage, create->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(x);
            damages[create->window] = damage;
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (out.mappedMs < 0 && windowTitle(x, map->window) == title)
                out.mappedMs = since();
        } else if (type == damageEvent) {
            const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            if (windowTitle(x, damage->drawable) == title) {
                out.settledMs = since();
                if (out.paintedMs < 0)
                    out.paintedMs = out.settledMs;
                xcb_damage_subtract(x, damage->damage, XCB_NONE, XCB_NONE);
                xcb_flush(x);
            }
        }
        std::free(event);
    }
    for (const auto& [window, damage] : damages)
        xcb_damage_destroy(x, damage);
    xcb_flush(x);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 - quietMs));
    out.privateKb = privateMemoryKb(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Damage of windows that are gone by now is of no interest.
    while (xcb_generic_event_t* event = xcb_poll_for_event(x))
        std::free(event);
    std::filesystem::remove_all(scratch);
    return out;
}

}  // namespace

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
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fprintf(stderr, "bench_startup needs the X server's DAMAGE extension\n");
        return 1;
    }
    std::free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
    const uint8_t damageEvent = uint8_t(damage->first_event + XCB_DAMAGE_NOTIFY);
    // Top-level windows are the root's children: their creation and maps come to a listener on the root.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const int rounds = quick ? 3 : roundsOr(11);
    std::vector<double> appPaint, minimalPaint, appSettled, minimalSettled, appMap, minimalMap, appMemory, minimalMemory,
        paintRatio, settledRatio, mapRatio;
    launch(x, damageEvent, OVRIN_PROGRAM, "Ovrin");  // warms the disk cache for both sides
    launch(x, damageEvent, MINIMAL_PROGRAM, "Minimal");
    for (int i = 0; i < rounds; ++i) {
        const Launch a = launch(x, damageEvent, OVRIN_PROGRAM, "Ovrin");
        const Launch m = launch(x, damageEvent, MINIMAL_PROGRAM, "Minimal");
        appPaint.push_back(a.paintedMs);
        appSettled.push_back(a.settledMs);
        minimalSettled.push_back(m.settledMs);
        settledRatio.push_back(a.settledMs / m.settledMs);
        appMap.push_back(a.mappedMs);
        appMemory.push_back(double(a.privateKb));
        minimalPaint.push_back(m.paintedMs);
        minimalMap.push_back(m.mappedMs);
        minimalMemory.push_back(double(m.privateKb));
        paintRatio.push_back(a.paintedMs / m.paintedMs);
        mapRatio.push_back(a.mappedMs / m.mappedMs);
    }
    const double ap = median(appPaint), mp = median(minimalPaint);
    const double as = median(appSettled), ms = median(minimalSettled);
    const double am = median(appMap), mm = median(minimalMap);
    const double aMem = median(appMemory), mMem = median(minimalMemory);
    // The ratio is the median of each round's own ratio: a round's two launches run back to
    // back, so a slow stretch of a shared machine weighs on both sides of it.
    std::printf("start-up, median of %d interleaved rounds:\n", rounds);
    std::printf("  settled frame: connections window %7.1f ms  minimal Qt window %7.1f ms  ratio %.2f (goal <= 1.5;"
                " ratio of the medians %.2f)\n",
                as, ms, median(settledRatio), as / ms);
    std::printf("  first painted frame (for reference): connections window %7.1f ms  minimal Qt window %7.1f ms  ratio %.2f\n",
                ap, mp, median(paintRatio));
    std::printf("  mapped (for reference): connections window %7.1f ms  minimal Qt window %7.1f ms  ratio %.2f\n", am,
                mm, median(mapRatio));
    std::printf("  idle private memory: connections window %7.1f MB  minimal Qt window %7.1f MB  ratio %.2f (goal <= 2)\n",
                aMem / 1024, mMem / 1024, aMem / mMem);
    xcb_disconnect(x);
    return 0;
}
