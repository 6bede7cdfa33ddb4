// The fault matrix: the main panel against the simulated television over a real pseudo-terminal,
// one row for each way the line can misbehave. For every row the panel keeps handling events
// while it waits, shows the right outcome, gets the next exchange right once the line behaves,
// burns no processor time while it waits, and closes cleanly.

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "PanelTvTest.h"
#include "ResultTexts.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;
using Clock = std::chrono::steady_clock;

namespace {

using orbeltest::kLost;
using orbeltest::kResponseError;
// Well above anything an idle wait costs, even under a sanitizer; a thread that spins costs a
// whole core.
constexpr double kMaxCpuShare = 0.30;
// Events are handled throughout a wait, every 10 ms when all is well; a pause this long would
// mean a stuck event loop.
constexpr std::chrono::milliseconds kMaxEventGap{500};

// Processor time of the panel's own threads: the main thread and the serial workers, found by
// name, each by its own clock. The in-process simulator and a sanitizer's threads are not the
// panel's and are left out. A worker that has ended (a reopened port) takes its share along.
using ThreadTimes = std::map<pid_t, std::chrono::milliseconds>;
ThreadTimes PanelThreadTimes() {
    ThreadTimes times;
    const long tick = sysconf(_SC_CLK_TCK);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (tid != getpid() && name != "CommTrans" && name != "CommReceive") {
            continue;
        }
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue; // ended while read
        }
        // After the name: state (3rd field) ... utime (14th), stime (15th).
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        long long ticks = 0;
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n >= 14) {
                ticks += std::stoll(field);
            }
        }
        times[tid] = std::chrono::milliseconds{ticks * 1000 / tick};
    }
    return times;
}

std::chrono::milliseconds PanelCpuSince(const ThreadTimes& start) {
    std::chrono::milliseconds total{0};
    for (const auto& [tid, now] : PanelThreadTimes()) {
        const auto before = start.find(tid);
        total += now - (before == start.end() ? std::chrono::milliseconds{0} : before->second);
    }
    return total;
}

class PanelFaultMatrix;

struct FaultCase {
    const char* name;
    // "TIMEOUT" of the settings: -5 gives 500 ms, -4 gives 1000 ms.
    int timeoutChoice;
    // The television's faults for the faulty exchange.
    void (*faults)(tvsim::Options&);
    const char* code;
    const char* parameter;
    // What `Result` shows after it; none: a reply of some bytes, whatever they say.
    std::optional<QString> result;
    // After the faulty exchange, before the television behaves again.
    void (*between)(PanelFaultMatrix&);
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelFaultMatrix : public PanelTvTest, public ::testing::WithParamInterface<FaultCase> {
public:
    // Bytes the television sends on its own while no exchange waits: they end nothing and
    // show nothing.
    void UnsolicitedForAWhile() {
        const QString shown = form().Result->text();
        tvsim::Options o = defaultOptions();
        o.unsolicitedEvery = 40ms;
        o.unsolicitedText = "PWR1\r"; // a fifth byte: more than a reply may hold
        sim().setOptions(o);
        pumpFor(600ms);
        sim().setOptions(defaultOptions());
        EXPECT_EQ(form().Result->text(), shown);
        EXPECT_TRUE(form().isEnabled());
    }

    // The adapter is pulled out in mid-exchange and put back: while it is away every exchange
    // ends at once with the lost line's text, and once it is back the panel opens the port by
    // itself.
    void HangUpAndBack() {
        ASSERT_TRUE(pumpUntil([this] { return sim().hungUp(); }, kWait));
        EXPECT_EQ(Exchange("POWR", "?"), kLost);
        startSim(defaultOptions());
        ASSERT_TRUE(
            pumpUntil([this] { return form().isEnabled() && sim().frames().size() == 2; }, kWait))
            << "the reconnection's two queries";
    }

    // One exchange, watched: the event loop must keep turning during the wait, and the panel
    // must refuse its keys until the exchange has ended (while `Result` is still empty).
    QString Exchange(const char* code, const char* parameter) {
        int enabledDuringWait = 0;
        auto last = Clock::now();
        auto longestGap = Clock::duration::zero();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestGap = std::max(longestGap, now - last);
            last = now;
            if (form().Result->text().isEmpty() && form().isEnabled()) {
                ++enabledDuringWait;
            }
        });
        ticker.start(10ms);
        QString result = send(QString::fromLatin1(code), QString::fromLatin1(parameter));
        ticker.stop();
        longestGap = std::max(longestGap, Clock::now() - last);
        EXPECT_LT(longestGap, kMaxEventGap) << "no event was handled for that long in the wait";
        EXPECT_EQ(enabledDuringWait, 0) << "the panel took input during the wait";
        EXPECT_TRUE(form().isEnabled());
        return result;
    }
};

TEST_P(PanelFaultMatrix, PanelStaysResponsiveAndRecovers) {
    const FaultCase& c = GetParam();
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=%1\r\n").arg(c.timeoutChoice));
    BoxAnswerer answerer(QMessageBox::Yes);
    const auto wallStart = Clock::now();
    const ThreadTimes cpuStart = PanelThreadTimes();
    ASSERT_EQ(cpuStart.size(), 3u) << "the main thread and the two serial workers, by name";

    sim().setVolume(25);
    tvsim::Options faults = defaultOptions();
    c.faults(faults);
    sim().setOptions(faults);
    const QString result = Exchange(c.code, c.parameter);
    if (c.result) {
        EXPECT_EQ(result, *c.result);
    } else {
        EXPECT_NE(result, kResponseError);
        EXPECT_FALSE(result.isEmpty());
    }
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    if (c.between) {
        c.between(*this);
        ASSERT_FALSE(HasFatalFailure());
    }

    // The television behaves again; what it still had to send has arrived.
    sim().setOptions(defaultOptions());
    ASSERT_TRUE(lineDrained());
    EXPECT_EQ(Exchange("POWR", "?"), QStringLiteral("1\r"));
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);

    const auto wall = Clock::now() - wallStart;
    const auto cpu = PanelCpuSince(cpuStart);
    EXPECT_LT(std::chrono::duration<double>(cpu).count(),
              kMaxCpuShare * std::chrono::duration<double>(wall).count())
        << "CPU " << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
    EXPECT_TRUE(answerer.boxes().empty()) << answerer.boxes().front().text.toStdString();

    // Exit: one confirmation, and the port is let go.
    const std::size_t closesBefore = sim().portCloses();
    EXPECT_TRUE(form().close());
    EXPECT_EQ(answerer.boxes().size(), 1u);
    EXPECT_TRUE(sim().waitForPortCloses(closesBefore + 1, kWait));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PanelFaultMatrix,
    ::testing::Values(
        FaultCase{"Silent", -5, [](tvsim::Options& o) { o.silent = true; }, "POWR", "?",
                  kResponseError, nullptr},
        // 1000 ms to answer; the reply comes 300 ms before or after that.
        FaultCase{"SlowJustUnderTheTimeOut", -4, [](tvsim::Options& o) { o.replyDelay = 700ms; },
                  "VOLM", "?", QStringLiteral("25\r"), nullptr},
        FaultCase{"SlowJustOverTheTimeOut", -4, [](tvsim::Options& o) { o.replyDelay = 1300ms; },
                  "VOLM", "?", kResponseError, nullptr},
        FaultCase{"SplitUnder100ms", -5,
                  [](tvsim::Options& o) {
                      o.splitAt = 1;
                      o.splitGap = 30ms;
                  },
                  "VOLM", "?", QStringLiteral("25\r"), nullptr},
        // The first piece alone is the reply; the rest comes while nobody waits.
        FaultCase{"SplitOver100ms", -5,
                  [](tvsim::Options& o) {
                      o.splitAt = 1;
                      o.splitGap = 400ms;
                  },
                  "VOLM", "?", QStringLiteral("2"), nullptr},
        FaultCase{"OverlongInOnePiece", -5, [](tvsim::Options& o) { o.overlong = 9; }, "POWR", "?",
                  kResponseError, nullptr},
        FaultCase{"OverlongSplit", -5,
                  [](tvsim::Options& o) {
                      o.overlong = 6;
                      o.splitAt = 3;
                      o.splitGap = 30ms;
                  },
                  "POWR", "?", kResponseError, nullptr},
        FaultCase{"Garbage", -5, [](tvsim::Options& o) { o.garbage = true; }, "MUTE", "0",
                  std::nullopt, nullptr},
        FaultCase{"FloodOf100kB", -5, [](tvsim::Options& o) { o.flood = 100 * 1024; }, "POWR", "?",
                  kResponseError, nullptr},
        FaultCase{"UnsolicitedBetweenExchanges", -5, [](tvsim::Options&) {}, "POWR", "?",
                  QStringLiteral("1\r"), [](PanelFaultMatrix& t) { t.UnsolicitedForAWhile(); }},
        FaultCase{"HungUpInMidExchangeAndBack", -5, [](tvsim::Options& o) { o.hangupAfter = 1; },
                  "POWR", "?", kLost, [](PanelFaultMatrix& t) { t.HangUpAndBack(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
