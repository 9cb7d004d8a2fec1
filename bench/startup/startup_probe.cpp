// Starts a program, reports how long it took from exec until X mapped a top-level window whose
// title contains a given text, then lets it idle and reports its resident memory.
//
//   startup_probe TITLE IDLE_MS -- PROGRAM [ARGS...]
//   prints: ms_to_window rss_kib pss_kib   (memory summed over the program and its children)
//   STARTUP_PROBE_SMAPS=FILE also writes the processes' /proc/PID/smaps there at that moment.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XReply = std::unique_ptr<T, Free>;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    XReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_ATOM_NONE;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop)
{
    XReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!r)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       std::size_t(xcb_get_property_value_length(r.get())));
}

// Rss and Pss in KiB of one process, from smaps_rollup.
std::pair<long, long> memoryOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0, rss = 0, pss = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        if (!(s >> key >> value))
            continue;
        if (key == "Rss:")
            rss = value;
        else if (key == "Pss:")
            pss = value;
    }
    return {rss, pss};
}

// The process and every descendant (a browser engine starts helper processes).
std::vector<pid_t> treeOf(pid_t root)
{
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::ifstream in("/proc/" + std::to_string(out[i]) + "/task/" + std::to_string(out[i]) + "/children");
        pid_t child;
        while (in >> child)
            out.push_back(child);
    }
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: %s TITLE IDLE_MS -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    const int idleMs = std::atoi(argv[2]);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    xcb_flush(c);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        execvp(argv[4], argv + 4);
        _exit(127);
    }

    auto titled = [&](xcb_window_t w) {
        return property(c, w, netWmName).find(title) != std::string::npos
            || property(c, w, XCB_ATOM_WM_NAME).find(title) != std::string::npos;
    };
    double ms = -1;
    const auto deadline = start + std::chrono::seconds(30);
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (ms < 0 && Clock::now() < deadline) {
        poll(&pfd, 1, 100);
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, Free> e(raw);
            const auto type = e->response_type & 0x7f;
            xcb_window_t w = XCB_NONE;
            if (type == XCB_MAP_NOTIFY)
                w = reinterpret_cast<xcb_map_notify_event_t*>(raw)->window;
            else if (type == XCB_PROPERTY_NOTIFY)
                w = reinterpret_cast<xcb_property_notify_event_t*>(raw)->window;
            if (w == XCB_NONE || ms >= 0)
                continue;
            if (titled(w)) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            } else if (type == XCB_MAP_NOTIFY) {
                // A title set after mapping still counts: watch the window's properties.
                const std::uint32_t pmask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &pmask);
                xcb_flush(c);
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before its window appeared\n", argv[4]);
            return 1;
        }
    }
    long rss = 0, pss = 0;
    if (ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
        // STARTUP_PROBE_SMAPS=FILE: every process's mappings too, for a list of what is resident.
        const char* smapsOut = std::getenv("STARTUP_PROBE_SMAPS");
        std::ofstream smaps;
        if (smapsOut)
            smaps.open(smapsOut);
        for (pid_t p : treeOf(pid)) {
            const auto [r, s] = memoryOf(p);
            rss += r;
            pss += s;
            if (smaps.is_open())
                smaps << std::ifstream("/proc/" + std::to_string(p) + "/smaps").rdbuf();
        }
    }
    // Only our own child, and only while it is not yet reaped (its pid is still ours).
    kill(pid, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 50 && !reaped; ++i) {
        reaped = waitpid(pid, nullptr, WNOHANG) == pid;
        if (!reaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    xcb_disconnect(c);
    if (ms < 0) {
        std::fprintf(stderr, "no window titled '%s' within 30 s\n", title.c_str());
        return 1;
    }
    std::printf("%.1f %ld %ld\n", ms, rss, pss);
    return 0;
}
