// Figures of the main panel against the simulated television on a pseudo-terminal, on the
// offscreen platform:
// - key to line: from the key handler's call to the moment the simulator has read the whole
//   frame, and beside it the same frame's path without the panel;
// - reply to shown: from the simulator's write of the reply to the first paint of the result
//   area with it;
// - CPU time of the process during one exchange that ends by time-out, and while idle with the
//   port open.
//
//   bench_panel [--presses N] [--idle-seconds S]
//
// The simulator runs in this process (its own I/O thread), so the CPU figures include its share.
// The simulator is silent while the keys are pressed: a thread of this program waits for each
// frame, takes the moment the simulator read it and answers it itself, so that the moment of the
// reply is known.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "BenchReport.h"
#include "Cp932.h"
#include "Frame.h"
#include "PtyEnd.h"
#include "TvSimFixture.h"
#include "Unit1.h"

namespace {

using bench::Clock;
using bench::Millis;

constexpr std::chrono::milliseconds kWait{10000};
// A key with one exchange and a fixed frame.
const QString kKey = QStringLiteral("Button4");
constexpr const char* kReply = "OK\r";
// Nine bytes of ten bits at 9600 bit/s: a real television cannot answer sooner.
constexpr std::chrono::milliseconds kFrameOnLine{10};
// Idle time before each frame, the panel's and the bare one, as between a user's presses.
constexpr std::chrono::milliseconds kIdleBeforeFrame{110};

// Notes the first paint of the label after it was armed that shows the expected text.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QLabel* label) : label_(label) { label->installEventFilter(this); }

    void arm(const QString& expected) {
        expected_ = expected;
        shown_.reset();
    }
    // Runs the event loop until the expected text is painted; its time, or nothing after kWait.
    std::optional<Clock::time_point> wait() {
        if (!shown_) {
            QEventLoop loop;
            loop_ = &loop;
            QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
            loop.exec();
            loop_ = nullptr;
        }
        return shown_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint && !shown_ &&
            label_->text() == expected_) {
            shown_ = Clock::now();
            if (loop_ != nullptr) {
                loop_->quit();
            }
        }
        return false;
    }

private:
    QLabel* label_;
    QString expected_;
    std::optional<Clock::time_point> shown_;
    QEventLoop* loop_ = nullptr;
};

// Times of one press, written by the answering thread.
struct Sample {
    Clock::time_point line;
    Clock::time_point reply;
    bool done = false;
};

void RunEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    // A coarse timer, the default for long ones, may end the idle time 5 % early.
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// How long this machine now takes to wake a thread that waits in poll() for a byte: the path from
// a key to the line crosses two such wake-ups (the transmit worker, the simulator's reader).
std::vector<double> WakeUpLatencies(int count) {
    int wake[2];
    int ack[2];
    if (::pipe(wake) != 0 || ::pipe(ack) != 0) {
        return {};
    }
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
    std::vector<Clock::time_point> woken(sent.size());
    std::thread reader([&] {
        for (auto& t : woken) {
            pollfd p{wake[0], POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, -1) != 1 || ::read(wake[0], &c, 1) != 1) {
                break;
            }
            t = Clock::now();
            if (::write(ack[1], &c, 1) != 1) {
                break;
            }
        }
    });
    for (auto& t : sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
        t = Clock::now();
        char c = 'x';
        if (::write(wake[1], &c, 1) != 1 || ::read(ack[0], &c, 1) != 1) {
            break;
        }
    }
    reader.join();
    for (int fd : {wake[0], wake[1], ack[0], ack[1]}) {
        ::close(fd);
    }
    std::vector<double> latencies;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        latencies.push_back(Millis(woken[i] - sent[i]).count());
    }
    return latencies;
}

// How often a running thread loses its core on this machine now: the time that a fixed piece of
// work of about the key's own cost takes, again and again.
std::vector<double> WorkDurations(int count) {
    constexpr std::chrono::microseconds kWork{300};
    // Calibrated once: iterations that take kWork when nothing intervenes.
    volatile std::uint64_t sink = 0;
    auto spin = [&sink](std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            sink = sink + i;
        }
    };
    std::uint64_t n = 1000;
    for (;;) {
        const Clock::time_point start = Clock::now();
        spin(n);
        if (Clock::now() - start >= kWork) {
            break;
        }
        n *= 2;
    }
    std::vector<double> durations;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
        const Clock::time_point start = Clock::now();
        spin(n);
        durations.push_back(Millis(Clock::now() - start).count());
    }
    return durations;
}

// The path of a key's frame without the panel: a worker woken through a condition variable, as
// the transmit worker is, writes the frame to a second simulator's port. Sampled between the
// presses, so that both meet the same moods of the machine: what its scheduler and
// pseudo-terminals alone cost.
class BarePath {
public:
    explicit BarePath(tvsim::Simulator& sim) : sim_(sim), port_(sim.linkPath()) {
        if (port_.isOpen()) {
            writer_ = std::thread([this] { Write(); });
        }
    }
    ~BarePath() {
        {
            std::lock_guard guard(lock_);
            over_ = true;
        }
        wanted_.notify_one();
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    BarePath(const BarePath&) = delete;
    BarePath& operator=(const BarePath&) = delete;

    // From the hand-over to the simulator's read of the whole frame; nothing when it never came.
    std::optional<double> Sample() {
        if (!port_.isOpen()) {
            return std::nullopt;
        }
        const Clock::time_point sent = Clock::now();
        std::size_t index;
        {
            std::lock_guard guard(lock_);
            index = static_cast<std::size_t>(requests_++);
        }
        wanted_.notify_one();
        if (!sim_.waitForFrames(index + 1, kWait)) {
            return std::nullopt;
        }
        return Millis(sim_.frameTimes().at(index) - sent).count();
    }

private:
    void Write() {
        pthread_setname_np(pthread_self(), "BareWriter");
        const std::string frame =
            exchange::BuildFrame(QStringLiteral("MUTE"), QStringLiteral("0")).toStdString();
        for (int done = 0;; ++done) {
            std::unique_lock guard(lock_);
            wanted_.wait(guard, [&] { return requests_ > done || over_; });
            if (requests_ <= done) {
                return;
            }
            guard.unlock();
            if (!port_.write(frame)) {
                return;
            }
        }
    }

    tvsim::Simulator& sim_;
    orbeltest::PtyEnd port_;
    std::mutex lock_;
    std::condition_variable wanted_;
    int requests_ = 0;
    bool over_ = false;
    std::thread writer_;
};

// How many samples reach 2 ms: the 99th percentile misses the target once more than 1 in 100 do.
std::string OverTwoMs(const std::vector<double>& samples) {
    const auto over =
        std::count_if(samples.begin(), samples.end(), [](double t) { return t >= 2.0; });
    return bench::Format("%.0f of %.0f", static_cast<double>(over),
                         static_cast<double>(samples.size()));
}

} // namespace

int main(int argc, char** argv) {
    const int presses = std::max(1, bench::IntArgument(argc, argv, "--presses", 300, 0));
    const int idleSeconds = bench::IntArgument(argc, argv, "--idle-seconds", 10, 0);
    const std::chrono::milliseconds replyAfter{
        bench::IntArgument(argc, argv, "--reply-after", static_cast<int>(kFrameOnLine.count()), 0)};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Before the application object, which reads XDG_RUNTIME_DIR.
    orbeltest::TempConfigHome home;
    QApplication app(argc, argv);

    tvsim::Options options;
    options.port = 1;
    options.portsDir = home.portsDir().string();
    tvsim::Simulator sim(options);

    // TIMEOUT 0: the default 3000 ms for the first reply byte.
    const QString settings = QString::fromStdString((home.path() / "orbel-controler.INI").string());
    {
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(settings));
            return 1;
        }
        file.write(ToCp932(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n")));
    }
    TForm1 form;
    form.UseSettingsFile(settings);
    // The start-up sequence (port opened, two queries answered) runs inside show().
    form.show();
    RunEventLoop(std::chrono::milliseconds{200});
    PaintProbe probe(form.Result);

    std::printf("bench_panel: %d presses of the mute key, load average %s\n", presses,
                bench::LoadAverage().c_str());

    // The machine first, while nothing else of this benchmark runs.
    const std::vector<double> wakeUps = WakeUpLatencies(presses);
    const std::vector<double> work = WorkDurations(presses);
    tvsim::Options bare;
    bare.port = 2;
    bare.portsDir = options.portsDir;
    bare.silent = true;
    tvsim::Simulator bareSim(bare);
    std::optional<BarePath> bareFrames(std::in_place, bareSim);
    std::vector<double> barePath;
    options.silent = true;
    sim.setOptions(options);
    const std::size_t framesBefore = sim.frames().size();
    std::vector<Sample> samples(static_cast<std::size_t>(presses));
    std::mutex lock;
    std::condition_variable answered;
    bool answererFailed = false;
    std::thread answerer([&] {
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const bool came = sim.waitForFrames(framesBefore + k + 1, kWait);
            // The simulator's own read time: this thread's wake-up is no part of the path.
            const Clock::time_point line =
                came ? sim.frameTimes().at(framesBefore + k) : Clock::now();
            if (came) {
                std::this_thread::sleep_until(line + replyAfter);
                sim.sendRaw(kReply);
            }
            const Clock::time_point reply = Clock::now();
            std::lock_guard guard(lock);
            samples[k] = {line, reply, true};
            answererFailed = !came;
            answered.notify_all();
            if (!came) {
                return;
            }
        }
    });

    std::vector<double> keyToLine;
    std::vector<double> replyToShown;
    int unseen = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // The bare frame between two presses meets the same moods of the machine as they do.
        RunEventLoop(kIdleBeforeFrame);
        if (bareFrames) {
            if (const std::optional<double> t = bareFrames->Sample()) {
                barePath.push_back(*t);
            } else {
                bareFrames.reset(); // not a wait of seconds at every press
            }
        }
        RunEventLoop(kIdleBeforeFrame);
        probe.arm(QString::fromLatin1(kReply));
        const Clock::time_point pressed = Clock::now();
        form.PressKey(kKey);
        const std::optional<Clock::time_point> shown = probe.wait();
        std::unique_lock guard(lock);
        answered.wait(guard, [&] { return samples[k].done; });
        if (answererFailed) {
            std::fprintf(stderr, "the frame of press %zu never reached the television\n", k + 1);
            guard.unlock();
            answerer.join();
            bareFrames.reset();
            return 1;
        }
        keyToLine.push_back(Millis(samples[k].line - pressed).count());
        if (shown) {
            replyToShown.push_back(Millis(*shown - samples[k].reply).count());
        } else {
            ++unseen;
        }
    }
    answerer.join();

    // One exchange that the silent television lets run into its time-out.
    probe.arm(QStringLiteral("レスポンス異常"));
    const Millis cpuBefore = bench::ProcessCpuTime();
    const Clock::time_point wallBefore = Clock::now();
    form.PressKey(kKey);
    const Millis timeoutWall = Clock::now() - wallBefore;
    const Millis timeoutCpu = bench::ProcessCpuTime() - cpuBefore;
    const bool timedOut = probe.wait().has_value();

    const Millis idleCpuBefore = bench::ProcessCpuTime();
    const Clock::time_point idleBefore = Clock::now();
    RunEventLoop(std::chrono::seconds{idleSeconds});
    const Millis idleWall = Clock::now() - idleBefore;
    const Millis idleCpu = bench::ProcessCpuTime() - idleCpuBefore;

    bench::PrintHeader();
    const double lineP99 = bench::Percentile(keyToLine, 99);
    // The machine's own stops on the same line (the frame path without the panel) are not the
    // panel's: the targets allow for them, as measured in this run.
    const bool bareMeasured = barePath.size() == samples.size();
    const double bareP99 = bareMeasured ? bench::Percentile(barePath, 99) : 0.0;
    bench::PrintFigure("key to line p50/p99/max", bench::Spread(keyToLine, "%.3f"),
                       "p99 < machine p99 + 2 ms", bareMeasured && lineP99 < bareP99 + 2.0);
    bench::PrintInfo("  of them 2 ms or more", OverTwoMs(keyToLine));
    bench::PrintInfo("machine: frame path, no panel p50/p99/max",
                     bareMeasured ? bench::Spread(barePath, "%.3f") : std::string("not measured"));
    bench::PrintInfo("  of them 2 ms or more", OverTwoMs(barePath));
    bench::PrintInfo("machine: thread wake-up p50/p99/max", bench::Spread(wakeUps, "%.3f"));
    bench::PrintInfo("machine: ~0.3 ms of work p50/p99/max", bench::Spread(work, "%.3f"));
    const double shownP99 = bench::Percentile(replyToShown, 99);
    bench::PrintFigure("reply to shown p50/p99/max", bench::Spread(replyToShown, "%.1f"),
                       "p99 <= 105 ms + machine p99",
                       bareMeasured && unseen == 0 && shownP99 <= 105.0 + bareP99);
    if (unseen > 0) {
        std::printf("  %d of %d replies were never painted\n", unseen, presses);
    }
    const double timeoutShare = 100.0 * timeoutCpu.count() / timeoutWall.count();
    bench::PrintFigure("CPU in a time-out exchange",
                       bench::Format("%.1f ms in %.0f ms = %.2f %%", timeoutCpu.count(),
                                     timeoutWall.count(), timeoutShare),
                       "< 1 % of a core", timedOut && timeoutShare < 1.0);
    if (!timedOut) {
        std::printf("  the time-out was never shown\n");
    }
    const double idleShare = 100.0 * idleCpu.count() / idleWall.count();
    bench::PrintFigure(
        "CPU idle, port open",
        bench::Format("%.1f ms in %.0f ms = %.2f %%", idleCpu.count(), idleWall.count(), idleShare),
        "< 1 % of a core", idleShare < 1.0);
    std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
