// Figures of the built program as a user starts it, on an X display, against the simulated
// television on a pseudo-terminal:
// - start-up: from the program's process start to the map of its panel window, with a prompt and
//   with a silent television;
// - peak resident memory (VmHWM) of the program through a session of clicks on its keys;
// - CPU time of the program while it sits idle with the port open.
//
//   bench_program PATH-OF-orbel-controler [--runs N] [--silent-runs N] [--rounds N]
//
// Run it under Xvfb, without a window manager (scripts/bench.sh does): the panel's map is then
// seen as a MapNotify on the root window. The clicks are xdotool's. The program runs as a copy in
// a temporary folder with its own settings file and configuration home, whose ports folder links
// COM1 to the simulator.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchReport.h"
#include "TvSim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Millis;

constexpr std::chrono::milliseconds kMapWait{20000};
constexpr std::chrono::milliseconds kFrameWait{10000};
// A reply ends 100 ms after its last byte; the panel takes no click before.
constexpr std::chrono::milliseconds kExchangeEnd{250};
const std::string kTitle = "ORBEL Controler";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_program: %s\n", why.c_str());
    std::exit(1);
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

// A folder with a copy of the program, its settings file beside it, and a configuration home.
class Sandbox {
public:
    explicit Sandbox(const fs::path& program) {
        std::string pattern = (fs::temp_directory_path() / "orbel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            Fail("mkdtemp: " + std::string(std::strerror(errno)));
        }
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        // The settings file lies beside the program only in a folder no one else may write.
        fs::permissions(root_ / "bin", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
        fs::create_directories(portsDir());
        fs::create_directory(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        program_ = root_ / "bin" / program.filename();
        fs::copy_file(program, program_);
        std::ofstream(program_.string() + ".INI", std::ios::binary)
            << "[CHNUMBER]\r\nCH1DN=011\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n";
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path portsDir() const { return root_ / "config" / "orbel-controler" / "ports"; }
    const fs::path& program() const { return program_; }

    // The environment of this process with the sandbox's folders and the X platform.
    std::vector<std::string> environment() const {
        std::vector<std::string> env;
        for (const std::string& entry : CurrentEnvironment()) {
            if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                entry.rfind("QT_QPA_PLATFORM=", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        env.push_back("QT_QPA_PLATFORM=xcb");
        return env;
    }
    fs::path logPath() const { return root_ / "program.log"; }

private:
    fs::path root_;
    fs::path program_;
};

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& output) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Fail("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    return pid;
}

bool Exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (Exited(pid)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class Display {
public:
    Display() {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_)) {
            Fail("cannot open the X display (is DISPLAY set?)");
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        // Without a window manager a top-level window's map is reported to the root's listeners.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        pidAtom_ = atom("_NET_WM_PID");
        nameAtom_ = atom("_NET_WM_NAME");
        xcb_flush(conn_);
    }
    ~Display() { xcb_disconnect(conn_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Waits for the map of the panel of process pid; the window and the time it was seen.
    std::optional<std::pair<xcb_window_t, Clock::time_point>> waitForPanel(pid_t pid) {
        const Clock::time_point end = Clock::now() + kMapWait;
        while (Clock::now() < end) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
                const Clock::time_point seen = Clock::now();
                const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                std::free(event);
                if (map && property(window, pidAtom_) == pidBytes(pid) &&
                    property(window, nameAtom_) == kTitle) {
                    return std::make_pair(window, seen);
                }
            }
            if (xcb_connection_has_error(conn_) || Exited(pid)) {
                return std::nullopt;
            }
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        if (reply == nullptr) {
            Fail(std::string("no atom ") + name);
        }
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    }
    std::string property(xcb_window_t window, xcb_atom_t name) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply == nullptr) {
            return {};
        }
        std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }
    static std::string pidBytes(pid_t pid) {
        const uint32_t value = static_cast<uint32_t>(pid);
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_atom_t pidAtom_;
    xcb_atom_t nameAtom_;
};

std::string StatusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream words(line.substr(field.size() + 1));
            std::string value;
            words >> value;
            return value;
        }
    }
    return {};
}

// User plus system time of another process.
Millis CpuTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, begin at its closing bracket.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return Millis{1000.0 * static_cast<double>(utime + stime) / ::sysconf(_SC_CLK_TCK)};
}

struct Started {
    pid_t pid;
    xcb_window_t window;
    Millis startUp;
    Millis cpu; // the program's own CPU time until then
};

Started Start(Display& display, const Sandbox& sandbox) {
    const Clock::time_point before = Clock::now();
    const pid_t pid =
        Spawn({sandbox.program().string()}, sandbox.environment(), sandbox.logPath().string());
    const auto panel = display.waitForPanel(pid);
    if (!panel) {
        Stop(pid);
        Fail("the panel of process " + std::to_string(pid) + " was not shown; see " +
             sandbox.logPath().string());
    }
    return {pid, panel->first, panel->second - before, CpuTimeOf(pid)};
}

tvsim::Options Television(const Sandbox& sandbox, bool silent) {
    tvsim::Options o;
    o.port = 1;
    o.portsDir = sandbox.portsDir().string();
    o.silent = silent;
    return o;
}

struct StartUpTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Start-up times over a number of runs, each with a fresh television.
StartUpTimes StartUps(Display& display, const Sandbox& sandbox, bool silent, int runs) {
    StartUpTimes times;
    for (int i = 0; i < runs; ++i) {
        tvsim::Simulator sim(Television(sandbox, silent));
        const Started s = Start(display, sandbox);
        times.wall.push_back(s.startUp.count());
        times.cpu.push_back(s.cpu.count());
        Stop(s.pid);
    }
    return times;
}

void Click(xcb_window_t window, int x, int y) {
    const pid_t pid = Spawn({"xdotool", "mousemove", "--window", std::to_string(window),
                             std::to_string(x), std::to_string(y), "click", "1"},
                            CurrentEnvironment(), "/dev/null");
    ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s PATH-OF-orbel-controler [--runs N] [--silent-runs N] "
                     "[--rounds N]\n",
                     argv[0]);
        return 2;
    }
    const int runs = bench::IntArgument(argc, argv, "--runs", 10, 1);
    const int silentRuns = bench::IntArgument(argc, argv, "--silent-runs", 2, 1);
    const int rounds = bench::IntArgument(argc, argv, "--rounds", 20, 1);
    Sandbox sandbox(fs::absolute(argv[1]));
    Display display;
    std::printf("bench_program: %d starts with a prompt television, %d with a silent one, "
                "%d rounds of clicks; load average %s\n",
                runs, silentRuns, rounds, bench::LoadAverage().c_str());

    // The first start fills the page cache; it is not counted.
    StartUps(display, sandbox, false, 1);
    const StartUpTimes prompt = StartUps(display, sandbox, false, runs);
    const StartUpTimes silent = StartUps(display, sandbox, true, silentRuns);

    // A session: each round clicks input 1 (its command and the volume query), channel key 1 and
    // the mute key, and waits for each exchange to end.
    tvsim::Simulator sim(Television(sandbox, false));
    const Started s = Start(display, sandbox);
    if (!sim.waitForFrames(2, kFrameWait)) {
        Fail("the start-up queries never came");
    }
    std::this_thread::sleep_for(kExchangeEnd);
    struct Key {
        int x, y;
        std::size_t frames;
    };
    constexpr Key kKeys[] = {{114, 30, 2}, {26, 177, 1}, {83, 288, 1}};
    std::size_t frames = sim.frames().size();
    for (int r = 0; r < rounds; ++r) {
        for (const Key& key : kKeys) {
            Click(s.window, key.x, key.y);
            frames += key.frames;
            if (!sim.waitForFrames(frames, kFrameWait)) {
                Stop(s.pid);
                Fail("a click in round " + std::to_string(r + 1) + " reached no television");
            }
            std::this_thread::sleep_for(kExchangeEnd);
        }
    }
    const std::string peak = StatusField(s.pid, "VmHWM");
    const std::string resident = StatusField(s.pid, "VmRSS");

    constexpr std::chrono::seconds kIdle{10};
    const Millis cpuBefore = CpuTimeOf(s.pid);
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(kIdle);
    const Millis idleCpu = CpuTimeOf(s.pid) - cpuBefore;
    const Millis idleWall = Clock::now() - wallBefore;
    Stop(s.pid);

    bench::PrintHeader();
    const double promptMax = bench::Percentile(prompt.wall, 100);
    bench::PrintFigure(
        "start-up, prompt TV, median/max",
        bench::Format("%.0f / %.0f ms", bench::Percentile(prompt.wall, 50), promptMax),
        "max < 600 ms", promptMax < 600.0);
    bench::PrintInfo("  its CPU time, median/max",
                     bench::Format("%.0f / %.0f ms", bench::Percentile(prompt.cpu, 50),
                                   bench::Percentile(prompt.cpu, 100)));
    bench::PrintInfo("start-up, silent TV, median/max",
                     bench::Format("%.0f / %.0f ms", bench::Percentile(silent.wall, 50),
                                   bench::Percentile(silent.wall, 100)));
    const double peakMiB = std::atof(peak.c_str()) / 1024.0;
    bench::PrintFigure("peak resident memory (VmHWM)",
                       bench::Format("%.1f MiB (resident at end %.1f MiB)", peakMiB,
                                     std::atof(resident.c_str()) / 1024.0),
                       "< 45 MiB", !peak.empty() && peakMiB < 45.0);
    const double idleShare = 100.0 * idleCpu.count() / idleWall.count();
    bench::PrintFigure(
        "program CPU idle, port open",
        bench::Format("%.0f ms in %.0f ms = %.2f %%", idleCpu.count(), idleWall.count(), idleShare),
        "< 1 % of a core", idleShare < 1.0);
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
