// The time from starting the console program to its first window on the X
// server: the program is started as a user starts it (no arguments, nothing
// to connect to, a fresh configuration), and the clock stops when the X
// server reports a window of that process mapped (a MapNotify on the root
// window for a window whose _NET_WM_PID is the child's). Each run starts a
// new process, which is then ended.
//
//   xvfb-run -a -s '-screen 0 1280x800x24' dbus-run-session
//       build/default/bin/startup_bench   (one line)
//
// Needs an X display without a window manager (one reparents the windows,
// and its own frame is then mapped instead). CONSOLE_STARTUP_RUNS changes
// the number of starts (10).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int RunsFromEnvironment() {
    const char* value = std::getenv("CONSOLE_STARTUP_RUNS");
    const int runs = value != nullptr ? std::atoi(value) : 0;
    return runs > 0 ? runs : 10;
}

// A throw-away home for one start: registry, configuration, caches.
class ScratchHome {
public:
    ScratchHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "console-startup.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            std::filesystem::create_directory(path_ / "runtime");
            std::filesystem::permissions(path_ / "runtime", std::filesystem::perms::owner_all);
        }
    }
    ~ScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    bool Made() const { return !path_.empty(); }
    // The environment of the child: ours, with the per-user places moved here.
    std::vector<std::string> Environment() const {
        const std::pair<const char*, std::filesystem::path> moved[] = {
            {"TANDEMIO_REGISTRY", path_ / "registry.sqlite"},
            {"XDG_CONFIG_HOME", path_ / "config"},
            {"XDG_DATA_HOME", path_ / "data"},
            {"XDG_CACHE_HOME", path_ / "cache"},
            {"XDG_STATE_HOME", path_ / "state"},
            {"XDG_RUNTIME_DIR", path_ / "runtime"},
        };
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const bool replaced = std::ranges::any_of(moved, [&](const auto& pair) {
                return text.starts_with(std::string(pair.first) + "=");
            });
            if (!replaced && !text.starts_with("QT_QPA_PLATFORM=")) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, place] : moved) {
            environment.push_back(std::string(name) + "=" + place.string());
        }
        environment.emplace_back("QT_QPA_PLATFORM=xcb");
        return environment;
    }

private:
    std::filesystem::path path_;
};

// Watches the X server for top-level windows being mapped.
class MapWatcher {
public:
    MapWatcher() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof(name) - 1, name), nullptr);
        if (atom != nullptr) {
            pidAtom_ = atom->atom;
            std::free(atom);
        }
        xcb_flush(connection_);
    }
    ~MapWatcher() { xcb_disconnect(connection_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool Ready() const { return xcb_connection_has_error(connection_) == 0 && pidAtom_ != 0; }

    // When a window of process `pid` was mapped as a child of the root, or
    // nothing when none was within `limit`.
    std::optional<Clock::time_point> WaitForWindowOf(pid_t pid, Clock::duration limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const Clock::time_point seen = Clock::now();
                const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                std::free(event);
                if (mapped && PidOf(window) == pid) {
                    return seen;
                }
            }
            if (xcb_connection_has_error(connection_) != 0) {
                return std::nullopt;
            }
            pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
            static_cast<void>(::poll(&wait, 1, 20));
        }
        return std::nullopt;
    }

private:
    pid_t PidOf(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(reply)));
        }
        std::free(reply);
        return pid;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0;
};

std::optional<pid_t> Start(const std::filesystem::path& program,
                           const std::vector<std::string>& environment) {
    std::string programText = program.string();
    std::vector<char*> argv{programText.data(), nullptr};
    std::vector<std::string> copies = environment;
    std::vector<char*> envp;
    for (std::string& entry : copies) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, programText.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return std::nullopt;
    }
    return pid;
}

// Ends the child: asked first, then made to.
void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void FirstWindow(benchmark::State& state) {
    const std::filesystem::path program = ExecutablePath().parent_path() / "tandemio-console";
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display (run it under xvfb-run)");
        return;
    }
    MapWatcher watcher;
    if (!watcher.Ready()) {
        state.SkipWithError("cannot watch the X display");
        return;
    }
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const ScratchHome home;
        if (!home.Made()) {
            state.SkipWithError("cannot make a scratch folder");
            return;
        }
        const Clock::time_point started = Clock::now();
        const std::optional<pid_t> child = Start(program, home.Environment());
        if (!child) {
            state.SkipWithError("cannot start the console program");
            return;
        }
        const auto shown = watcher.WaitForWindowOf(*child, std::chrono::seconds(20));
        Stop(*child);
        if (!shown) {
            state.SkipWithError("the console showed no window within 20 s");
            return;
        }
        const double seconds = std::chrono::duration<double>(*shown - started).count();
        state.SetIterationTime(seconds);
        milliseconds.push_back(seconds * 1000.0);
    }
    std::ranges::sort(milliseconds);
    state.counters["first_window_ms_median"] = milliseconds[milliseconds.size() / 2];
    state.counters["first_window_ms_fastest"] = milliseconds.front();
    state.counters["first_window_ms_slowest"] = milliseconds.back();
}

}  // namespace

BENCHMARK(FirstWindow)
    ->Iterations(RunsFromEnvironment())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
