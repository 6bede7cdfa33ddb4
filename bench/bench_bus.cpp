// Figures of the session-bus calls, from a caller on a private bus to the simulated television on
// a pseudo-terminal, with the panel in this process on the offscreen platform:
// - media player call to line: from a caller's PlayPause (MPRIS) until the simulator has read the
//   whole frame of the mute key it presses;
// - remote's call to line: the same for the remote's own Press of the mute key, taking turns with
//   the first in one run, so that both meet the machine in the same state;
// - for each, the call's whole time until its reply (the exchange's 100 ms of silence included).
//
//   bench_bus [--calls N]
//
// The caller is a connection of its own in this process: its calls go out through Qt's bus
// thread and the daemon, and come back to the service on the main thread, as another program's
// would.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "Cp932.h"
#include "MprisPlayer.h"
#include "ScriptingService.h"
#include "SessionBus.h"
#include "SessionBusFixture.h"
#include "TvSimFixture.h"
#include "Unit1.h"
#include "Unit1Remote.h"

namespace {

using bench::Clock;
using bench::Millis;

constexpr std::chrono::milliseconds kWait{10000};
// Idle before each call, as between a user's presses.
constexpr std::chrono::milliseconds kIdleBeforeCall{110};

void RunEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the call is answered; false when it was not within kWait or failed.
bool Answered(const QDBusPendingCall& call) {
    if (!call.isFinished()) {
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(call);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return call.isFinished() && !call.isError();
}

struct Path {
    const char* name;
    QDBusMessage message;
    std::vector<double> toLine;
    std::vector<double> toReply;
};

} // namespace

int main(int argc, char** argv) {
    const int calls = bench::IntArgument(argc, argv, "--calls", 200, 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Before the application object, which reads XDG_RUNTIME_DIR.
    orbeltest::TempConfigHome home;
    orbeltest::PrivateSessionBus daemon(QString::fromStdString(home.runtimeDir().string()),
                                        orbeltest::PrivateSessionBus::Activation::None);
    if (!daemon.running()) {
        std::fprintf(stderr, "bench_bus: no session bus: %s\n", daemon.error().c_str());
        return 1;
    }
    QApplication app(argc, argv);

    tvsim::Options options;
    options.port = 1;
    options.portsDir = home.portsDir().string();
    tvsim::Simulator sim(options);
    const QString settings = QString::fromStdString((home.path() / "orbel-controler.INI").string());
    {
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "bench_bus: cannot write %s\n", qPrintable(settings));
            return 1;
        }
        file.write(ToCp932(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n")));
    }
    TForm1 form;
    form.UseSettingsFile(settings);
    form.show();
    RunEventLoop(std::chrono::milliseconds{300});

    QString error;
    const QDBusConnection server = bus::ConnectSessionBus(QStringLiteral("bench-server"), &error);
    auto* remote = new Unit1Remote(form);
    ScriptingService scripting(remote, form.Exchange);
    MprisPlayer player(scripting, remote);
    if (!server.isConnected() || !scripting.Publish(server, &error) ||
        !player.Publish(server, &error)) {
        std::fprintf(stderr, "bench_bus: %s\n", qPrintable(error));
        return 1;
    }
    QDBusConnection caller =
        QDBusConnection::connectToBus(daemon.address(), QStringLiteral("bench-caller"));

    Path paths[] = {
        {"media player PlayPause",
         QDBusMessage::createMethodCall(
             QString::fromLatin1(mpris::kService), QString::fromLatin1(mpris::kPath),
             QString::fromLatin1(mpris::kPlayer), QStringLiteral("PlayPause")),
         {},
         {}},
        {"remote's Press Mute",
         QDBusMessage::createMethodCall(
             QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
             QString::fromLatin1(bus::kInterface), QStringLiteral("Press"))
             << QStringLiteral("Mute"),
         {},
         {}},
    };
    std::printf("bench_bus: %d calls each, taking turns; load average %s\n", calls,
                bench::LoadAverage().c_str());
    // The first call of a caller asks the bus who it is; not counted.
    for (Path& path : paths) {
        if (!Answered(caller.asyncCall(path.message))) {
            std::fprintf(stderr, "bench_bus: %s was not answered\n", path.name);
            return 1;
        }
    }
    for (int k = 0; k < calls; ++k) {
        for (Path& path : paths) {
            RunEventLoop(kIdleBeforeCall);
            const std::size_t index = sim.frames().size();
            const Clock::time_point called = Clock::now();
            const QDBusPendingCall call = caller.asyncCall(path.message);
            const bool answered = Answered(call);
            const Clock::time_point replied = Clock::now();
            if (!answered || !sim.waitForFrames(index + 1, kWait)) {
                std::fprintf(stderr, "bench_bus: %s %d reached no television\n", path.name, k + 1);
                return 1;
            }
            path.toLine.push_back(Millis(sim.frameTimes().at(index) - called).count());
            path.toReply.push_back(Millis(replied - called).count());
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-caller"));

    bench::PrintHeader();
    const Path& media = paths[0];
    const Path& own = paths[1];
    const double ownP99 = bench::Percentile(own.toLine, 99);
    bench::PrintFigure("MPRIS call to line p50/p99/max", bench::Spread(media.toLine, "%.3f"),
                       "p99 < remote's + 1 ms", bench::Percentile(media.toLine, 99) < ownP99 + 1.0);
    bench::PrintInfo("remote's call to line p50/p99/max", bench::Spread(own.toLine, "%.3f"));
    bench::PrintInfo("MPRIS call to reply p50/p99/max", bench::Spread(media.toReply, "%.1f"));
    bench::PrintInfo("remote's call to reply p50/p99/max", bench::Spread(own.toReply, "%.1f"));
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
