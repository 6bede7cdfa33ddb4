// Figures of the network line beside the serial line, in one run, with the main panel against the
// simulated television on the offscreen platform:
// - key to line: from the key handler's call to the moment the simulator has read the whole
//   frame, over loopback TCP and over a pseudo-terminal, the presses taking turns;
// - open to first frame with a login: from the line's open (connection, "login:", "Password:",
//   the silence that accepts it) to the simulator's read of the first frame.
//
//   bench_net [--presses N] [--logins N]
//
// The simulators run in this process (their own I/O threads).

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

    std::vector<double> openToFrame;
    const QByteArray frame = exchange::BuildFrame(QStringLiteral("POWR"), QStringLiteral("?"));
    for (int k = 0; k < logins; ++k) {
        TNetLine line;
        line.SetAddress(QString::fromStdString(loginSim.address()));
        line.SetUser(QStringLiteral("tv"));
        line.Password = [](QString&) { return std::optional<QString>(QStringLiteral("bench")); };
        const std::size_t before = loginSim.frames().size();
        const Clock::time_point start = Clock::now();
        try {
            line.Open();
        } catch (const ECommError& error) {
            std::fprintf(stderr, "bench_net: the login failed: %s\n", error.Detail().c_str());
            return 1;
        }
        line.Write(frame.constData(), static_cast<int>(frame.size()), [] { return true; });
        if (!loginSim.waitForFrames(before + 1, kWait)) {
            std::fprintf(stderr, "bench_net: the frame after login %d never came\n", k + 1);
            return 1;
        }
        openToFrame.push_back(Millis(loginSim.frameTimes().at(before) - start).count());
        line.Close();
        RunEventLoop(std::chrono::milliseconds{20});
    }

    bench::PrintHeader();
    bench::PrintInfo("key to line, TCP p50/p99/max", bench::Spread(overTcp, "%.3f"));
    bench::PrintInfo("key to line, pty p50/p99/max", bench::Spread(overPty, "%.3f"));
    bench::PrintInfo("open to frame, login p50/p99/max", bench::Spread(openToFrame, "%.1f"));
    bench::PrintInfo("  of it the login's settle",
                     bench::Format("%.0f ms", static_cast<double>(TNetLine::kLoginSettle.count())));
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
