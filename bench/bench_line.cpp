// Figures of a line that goes away and comes back, with the main panel against the simulated
// television on a pseudo-terminal, on the offscreen platform:
// - CPU time of the process while the line is lost (the tries), beside the same process idle
//   with the line open;
// - from the moment a new television's line appears (its link is in the ports folder) to the
//   moment it has read the frame of a key pressed right then, beside the time the component alone
//   takes to open a port;
// - from that moment to the end of the reconnection's two queries when no key is pressed, beside
//   the same two queries on an open line.
//
//   bench_line [--lost-seconds S] [--rounds N]
//
// The simulator runs in this process (its own I/O thread), so the CPU figures include its share.

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "CommX.h"
#include "CommandExchange.h"
#include "Cp932.h"
#include "TvSimFixture.h"
#include "Unit1.h"

namespace {

using bench::Clock;
using bench::Millis;

// A key with one exchange.
const QString kKey = QStringLiteral("Button4");
constexpr std::chrono::seconds kWait{10};

void RunEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds; false when it did not within kWait.
template <class Condition> bool RunUntil(Condition done) {
    const Clock::time_point end = Clock::now() + kWait;
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        RunEventLoop(std::chrono::milliseconds{1});
    }
    return true;
}

class Bench {
public:
    explicit Bench(orbeltest::TempConfigHome& home) : home_(home) {
        options_.port = 1;
        options_.portsDir = home.portsDir().string();
        sim_ = std::make_unique<tvsim::Simulator>(options_);
    }

    bool Start() {
        const QString settings =
            QString::fromStdString((home_.path() / "orbel-controler.INI").string());
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(ToCp932(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n")));
        file.close();
        form_ = std::make_unique<TForm1>();
        form_->UseSettingsFile(settings);
        QObject::connect(form_->Exchange, &exchange::CommandExchange::ExchangeEnded,
                         [this](const exchange::Outcome&) { ++ended_; });
        // The start-up sequence (port opened, two queries answered) runs inside show().
        form_->show();
        return State() == exchange::LineState::Open;
    }

    exchange::LineState State() const { return form_->Watch->State(); }
    bool Lost() const { return State() == exchange::LineState::Lost; }

    // The television goes; true once the panel has seen it.
    bool Lose() {
        sim_->unplug();
        sim_.reset();
        return RunUntil([this] { return Lost(); });
    }
    // A new television on the same COM number; the moment its link is in place.
    Clock::time_point Return() {
        sim_ = std::make_unique<tvsim::Simulator>(options_);
        return Clock::now();
    }

    // One loss and return with a key pressed at once: from the link's appearance to the
    // television's read of the key's frame.
    std::optional<double> KeyAfterReturn() {
        if (!Lose()) {
            return std::nullopt;
        }
        const Clock::time_point back = Return();
        form_->PressKey(kKey);
        if (sim_->frames().empty()) {
            return std::nullopt;
        }
        const double ms = Millis(sim_->frameTimes().front() - back).count();
        // The queries that follow end before the next round.
        if (!RunUntil([this] { return form_->isEnabled() && sim_->frames().size() >= 3; })) {
            return std::nullopt;
        }
        return ms;
    }

    // One loss and return without a key: from the link's appearance to the end of the second
    // query.
    // `phase`: how long after the loss the line returns, so that the rounds meet the tries at
    // different moments, as a plugged adapter does.
    std::optional<double> QueriesAfterReturn(std::chrono::milliseconds phase) {
        if (!Lose()) {
            return std::nullopt;
        }
        RunEventLoop(phase);
        const int before = ended_;
        const Clock::time_point back = Return();
        if (!RunUntil([&] { return ended_ >= before + 2; })) {
            return std::nullopt;
        }
        return Millis(Clock::now() - back).count();
    }

    // The same two queries on an open line, from their request to the end of the second.
    std::optional<double> QueriesOnAnOpenLine() {
        const int before = ended_;
        const Clock::time_point start = Clock::now();
        form_->Exchange->QueueCommand(QStringLiteral("POWR"), QStringLiteral("?"),
                                      [](const std::optional<QString>&) {});
        form_->Exchange->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"),
                                      [](const std::optional<QString>&) {});
        if (!RunUntil([&] { return ended_ >= before + 2; })) {
            return std::nullopt;
        }
        return Millis(Clock::now() - start).count();
    }

    // CPU share of the process over `seconds` of the event loop, in per cent of one core.
    static double CpuShare(int seconds, double* cpuMs, double* wallMs) {
        const Millis cpuBefore = bench::ProcessCpuTime();
        const Clock::time_point before = Clock::now();
        RunEventLoop(std::chrono::seconds{seconds});
        *wallMs = Millis(Clock::now() - before).count();
        *cpuMs = (bench::ProcessCpuTime() - cpuBefore).count();
        return 100.0 * *cpuMs / *wallMs;
    }

    tvsim::Simulator& Sim() { return *sim_; }

private:
    orbeltest::TempConfigHome& home_;
    tvsim::Options options_;
    std::unique_ptr<tvsim::Simulator> sim_;
    std::unique_ptr<TForm1> form_;
    int ended_ = 0;
};

// The component alone opening a port on a simulator's line, as a try that finds the line does.
std::vector<double> PortOpens(const orbeltest::TempConfigHome& home, int count) {
    tvsim::Options options;
    options.port = 2;
    options.portsDir = home.portsDir().string();
    tvsim::Simulator sim(options);
    std::vector<double> samples;
    TCommX comm;
    comm.SetPortNo(2);
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        comm.PortOpen();
        samples.push_back(Millis(Clock::now() - start).count());
        comm.PortClose();
        RunEventLoop(std::chrono::milliseconds{20});
    }
    return samples;
}

void PrintCpu(const char* figure, double share, double cpuMs, double wallMs, double target) {
    const std::string measured =
        bench::Format("%.1f ms in %.0f ms = %.3f %%", cpuMs, wallMs, share);
    if (target > 0) {
        bench::PrintFigure(figure, measured, "< 0.1 % of a core", share < target);
    } else {
        bench::PrintInfo(figure, measured);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int lostSeconds = bench::IntArgument(argc, argv, "--lost-seconds", 10, 1);
    const int rounds = bench::IntArgument(argc, argv, "--rounds", 20, 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Before the application object, which reads XDG_RUNTIME_DIR.
    orbeltest::TempConfigHome home;
    QApplication app(argc, argv);
    Bench bench(home);
    if (!bench.Start()) {
        std::fprintf(stderr, "the panel did not open its port\n");
        return 1;
    }
    std::printf("bench_line: %d s lost, %d rounds of loss and return, load average %s\n",
                lostSeconds, rounds, bench::LoadAverage().c_str());

    // The machine first.
    const std::vector<double> opens = PortOpens(home, rounds);
    std::vector<double> openQueries;
    for (int i = 0; i < rounds; ++i) {
        if (const auto t = bench.QueriesOnAnOpenLine()) {
            openQueries.push_back(*t);
        }
    }
    double openCpu = 0;
    double openWall = 0;
    const double openShare = Bench::CpuShare(lostSeconds, &openCpu, &openWall);

    double lostCpu = 0;
    double lostWall = 0;
    if (!bench.Lose()) {
        std::fprintf(stderr, "the panel never saw the line go\n");
        return 1;
    }
    const double lostShare = Bench::CpuShare(lostSeconds, &lostCpu, &lostWall);
    bench.Return();

    std::vector<double> keyAfter;
    std::vector<double> queriesAfter;
    for (int i = 0; i < rounds; ++i) {
        if (const auto t = bench.KeyAfterReturn()) {
            keyAfter.push_back(*t);
        }
        const std::chrono::milliseconds phase{(i * 7919) %
                                              exchange::LineWatch::kRetryInterval.count()};
        if (const auto t = bench.QueriesAfterReturn(phase)) {
            queriesAfter.push_back(*t);
        }
    }

    bench::PrintHeader();
    PrintCpu("CPU while the line is lost", lostShare, lostCpu, lostWall, 0.1);
    PrintCpu("machine: CPU idle, line open", openShare, openCpu, openWall, 0);
    auto spread = [rounds](const std::vector<double>& samples) {
        return samples.size() == static_cast<std::size_t>(rounds)
                   ? bench::Spread(samples, "%.1f")
                   : bench::Format("%.0f of %.0f rounds failed",
                                   static_cast<double>(rounds - static_cast<int>(samples.size())),
                                   static_cast<double>(rounds));
    };
    bench::PrintInfo("line back to key's frame p50/p99/max", spread(keyAfter));
    bench::PrintInfo("machine: port open p50/p99/max", spread(opens));
    // A try at least once a second, then the two queries as on an open line.
    const double queriesTarget = 1000.0 + bench::Percentile(openQueries, 100);
    bench::PrintFigure("line back to queries' end p50/p99/max", spread(queriesAfter),
                       bench::Format("max < 1 s + %.0f ms", queriesTarget - 1000.0),
                       queriesAfter.size() == static_cast<std::size_t>(rounds) &&
                           bench::Percentile(queriesAfter, 100) < queriesTarget);
    bench::PrintInfo("machine: the two queries p50/p99/max", spread(openQueries));
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
