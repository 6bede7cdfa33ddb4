// Figures of the network line beside the serial line, in one run, with the main panel against the
// simulated television on the offscreen platform:
// - key to line: from the key handler's call to the moment the simulator has read the whole
//   frame, over loopback TCP and over a pseudo-terminal, the presses taking turns;
// - open to first frame with a login: from the line's open (connection, "login:", "Password:",
//   the silence that accepts it) to the simulator's read of the first frame;
// - open to first frame, plain and behind a greeting: the same without a login, from a set that
//   says nothing and from one that greets each connection (the greeting's silence goes first);
// - peak memory of `orbel-controler --find ADDRESS` against tvsim, and against a server that sends
//   an endless subnegotiation and one that floods the connection: the child's maximum resident
//   set, and how long it took to give up.
//
//   bench_net [--presses N] [--logins N]
//
// The simulators and the hostile servers run in this process (the simulators on their own I/O
// threads, the servers on its event loop while the search runs as a child).

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "BenchReport.h"
#include "CommTypes.h"
#include "Cp932.h"
#include "Frame.h"
#include "NetLine.h"
#include "TvSimFixture.h"
#include "Unit1.h"

namespace {

using bench::Clock;
using bench::Millis;

const QString kKey = QStringLiteral("Button4");
constexpr std::chrono::milliseconds kWait{10000};
// Idle time before each press, as between a user's presses.
constexpr std::chrono::milliseconds kIdleBeforePress{110};

void RunEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ToCp932(text)) > 0;
}

// A panel whose settings file names `comm` ("PORT=1" or "ADDRESS=...").
std::unique_ptr<TForm1> Panel(const orbeltest::TempConfigHome& home, const char* name,
                              const QString& comm) {
    const QString settings = QString::fromStdString((home.path() / name).string());
    if (!WriteFile(settings, QStringLiteral("[COMM]\r\n%1\r\nTIMEOUT=0\r\n").arg(comm))) {
        return nullptr;
    }
    auto form = std::make_unique<TForm1>();
    form->UseSettingsFile(settings);
    // The start-up sequence (line opened, two queries answered) runs inside show().
    form->show();
    return form;
}

// One press of the key: from the call to the simulator's read of the frame.
std::optional<double> KeyToLine(TForm1& form, tvsim::Simulator& sim) {
    const std::size_t before = sim.frames().size();
    RunEventLoop(kIdleBeforePress);
    const Clock::time_point pressed = Clock::now();
    form.PressKey(kKey);
    if (!sim.waitForFrames(before + 1, kWait)) {
        return std::nullopt;
    }
    return Millis(sim.frameTimes().at(before) - pressed).count();
}

// From the line's open to the simulator's read of the first frame after it, `count` times.
std::optional<std::vector<double>> OpenToFrame(tvsim::Simulator& sim, int count,
                                               const QString& user = {}) {
    std::vector<double> times;
    const QByteArray frame = exchange::BuildFrame(QStringLiteral("POWR"), QStringLiteral("?"));
    for (int k = 0; k < count; ++k) {
        TNetLine line;
        line.SetAddress(QString::fromStdString(sim.address()));
        line.SetUser(user);
        line.Password = [](QString&) { return std::optional<QString>(QStringLiteral("bench")); };
        const std::size_t before = sim.frames().size();
        const Clock::time_point start = Clock::now();
        try {
            line.Open();
        } catch (const ECommError& error) {
            std::fprintf(stderr, "bench_net: the open failed: %s\n", error.Detail().c_str());
            return std::nullopt;
        }
        line.Write(frame.constData(), static_cast<int>(frame.size()), [] { return true; });
        if (!sim.waitForFrames(before + 1, kWait)) {
            std::fprintf(stderr, "bench_net: the frame after open %d never came\n", k + 1);
            return std::nullopt;
        }
        times.push_back(Millis(sim.frameTimes().at(before) - start).count());
        line.Close();
        RunEventLoop(std::chrono::milliseconds{20});
    }
    return times;
}

// A server on the loopback that sends `head`, then `chunk` for as long as each connection lasts.
class HostileServer {
public:
    HostileServer(QByteArray head, QByteArray chunk)
        : head_(std::move(head)), chunk_(std::move(chunk)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* peer = server_.nextPendingConnection();
            peer->write(head_);
            auto* timer = new QTimer(peer);
            QObject::connect(timer, &QTimer::timeout, peer, [this, peer] {
                while (peer->state() == QAbstractSocket::ConnectedState &&
                       peer->bytesToWrite() < 4 * chunk_.size()) {
                    peer->write(chunk_);
                    sent_ += chunk_.size();
                }
            });
            QObject::connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
            timer->start(1);
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    qint64 Sent() const { return sent_; }

private:
    QTcpServer server_;
    QByteArray head_;
    QByteArray chunk_;
    qint64 sent_ = 0;
};

struct FindRun {
    double peakMiB = 0;
    double seconds = 0;
};

// `orbel-controler --find address`, run as a child while this process's event loop serves. Its
// peak is measured by time(1), whose child it is: a child of this process would start its count
// from this one's size, which exec carries over.
std::optional<FindRun> FindPeak(const std::string& address, const std::string& peakFile) {
    const std::string program = "/usr/bin/time";
    std::vector<std::string> args{program,  "-f",          "%M",     "-o",
                                  peakFile, ORBEL_PROGRAM, "--find", address};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const Clock::time_point start = Clock::now();
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_net: cannot start %s\n", program.c_str());
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        RunEventLoop(std::chrono::milliseconds{5});
    }
    FindRun run;
    run.seconds = Millis(Clock::now() - start).count() / 1000.0;
    QFile peak(QString::fromStdString(peakFile));
    bool read = false;
    if (peak.open(QIODevice::ReadOnly)) {
        // Kilobytes, on the last line: a line on the exit status may come before.
        run.peakMiB = peak.readAll().trimmed().split('\n').last().toDouble(&read) / 1024.0;
    }
    if (!read) {
        std::fprintf(stderr, "bench_net: no peak from time(1) (scripts/setup.sh bench)\n");
        return std::nullopt;
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int presses = std::max(1, bench::IntArgument(argc, argv, "--presses", 200, 0));
    const int logins = std::max(1, bench::IntArgument(argc, argv, "--logins", 20, 0));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    orbeltest::TempConfigHome home;
    QApplication app(argc, argv);

    tvsim::Options serialOptions;
    serialOptions.port = 1;
    serialOptions.portsDir = home.portsDir().string();
    tvsim::Simulator serialSim(serialOptions);
    tvsim::Options netOptions;
    netOptions.listen = "127.0.0.1:0";
    tvsim::Simulator netSim(netOptions);
    tvsim::Options loginOptions = netOptions;
    loginOptions.loginName = "tv";
    loginOptions.loginPassword = "bench";
    tvsim::Simulator loginSim(loginOptions);

    const auto serialPanel = Panel(home, "serial.INI", QStringLiteral("PORT=1"));
    const auto netPanel =
        Panel(home, "net.INI",
              QStringLiteral("PORT=1\r\nADDRESS=%1").arg(QString::fromStdString(netSim.address())));
    if (!serialPanel || !netPanel) {
        std::fprintf(stderr, "bench_net: cannot write the settings\n");
        return 1;
    }
    RunEventLoop(std::chrono::milliseconds{200});

    std::printf("bench_net: %d presses of the mute key on each line, %d logins, load average %s\n",
                presses, logins, bench::LoadAverage().c_str());
    std::vector<double> overTcp;
    std::vector<double> overPty;
    for (int k = 0; k < presses; ++k) {
        const auto tcp = KeyToLine(*netPanel, netSim);
        const auto pty = KeyToLine(*serialPanel, serialSim);
        if (!tcp || !pty) {
            std::fprintf(stderr, "bench_net: press %d never reached the television\n", k + 1);
            return 1;
        }
        overTcp.push_back(*tcp);
        overPty.push_back(*pty);
    }

    tvsim::Options greetingOptions = netOptions;
    greetingOptions.banner = "Welcome to the set\r\n";
    tvsim::Simulator greetingSim(greetingOptions);
    // The panel holds netSim's one connection.
    tvsim::Simulator plainSim(netOptions);
    const auto openToFrame = OpenToFrame(loginSim, logins, QStringLiteral("tv"));
    const auto plainOpen = OpenToFrame(plainSim, logins);
    const auto greetedOpen = OpenToFrame(greetingSim, logins);
    if (!openToFrame || !plainOpen || !greetedOpen) {
        return 1;
    }

    // An endless subnegotiation (IAC SB COM-PORT, then never IAC SE) and a flood of text.
    HostileServer endless(QByteArray("\xff\xfb\x2c\xff\xfa\x2c", 6), QByteArray(64 * 1024, 'x'));
    HostileServer flood({}, QByteArray(64 * 1024, 'x'));
    const std::string peakFile = (home.path() / "find-peak").string();
    const auto findPlain = FindPeak(plainSim.address(), peakFile);
    const auto findEndless =
        FindPeak("rfc2217://127.0.0.1:" + std::to_string(endless.Port()), peakFile);
    const auto findFlood = FindPeak("127.0.0.1:" + std::to_string(flood.Port()), peakFile);
    if (!findPlain || !findEndless || !findFlood) {
        return 1;
    }

    bench::PrintHeader();
    bench::PrintInfo("key to line, TCP p50/p99/max", bench::Spread(overTcp, "%.3f"));
    bench::PrintInfo("key to line, pty p50/p99/max", bench::Spread(overPty, "%.3f"));
    bench::PrintInfo("open to frame, login p50/p99/max", bench::Spread(*openToFrame, "%.1f"));
    bench::PrintInfo("  of it the login's settle",
                     bench::Format("%.0f ms", static_cast<double>(TNetLine::kLoginSettle.count())));
    bench::PrintInfo("open to frame, plain p50/p99/max", bench::Spread(*plainOpen, "%.1f"));
    bench::PrintInfo("open to frame, banner p50/p99/max", bench::Spread(*greetedOpen, "%.1f"));
    bench::PrintInfo("  of it the greeting's silence",
                     bench::Format("%.0f ms", static_cast<double>(kLineSilence.count())));
    const auto printFind = [](const char* figure, const FindRun& run, qint64 sent) {
        bench::PrintInfo(figure, bench::Format("%.1f MiB peak, %.2f s", run.peakMiB, run.seconds) +
                                     (sent > 0 ? bench::Format(", %.2f MiB sent", sent / 1048576.0)
                                               : std::string()));
    };
    printFind("--find, tvsim", *findPlain, 0);
    printFind("--find, endless subnegotiation", *findEndless, endless.Sent());
    printFind("--find, flood", *findFlood, flood.Sent());
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
