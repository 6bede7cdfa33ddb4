// The command exchange over a real pseudo-terminal, with the simulated television in its fault
// modes.

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CommX.h"
#include "PanelTvTest.h"
#include "ResultTexts.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

namespace {

using orbeltest::kResponseError;

struct Ending {
    const char* name;
    void (*faults)(tvsim::Options&);
    const char* code;
    const char* parameter;
    const char* frame; // as it must reach the television
    QString result;
    int power; // PowerState after the exchange (255: none reported)
    int volume;
};
void PrintTo(const Ending& c, std::ostream* os) {
    *os << c.name;
}

class PanelExchangeEnding : public PanelTvTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(PanelExchangeEnding, ShowsTheOutcomeAndAppliesValues) {
    const Ending& c = GetParam();
    tvsim::Options o = defaultOptions();
    o.volume = 25;
    c.faults(o);
    startSim(o);
    // Only a value reply to "POWR" may change PowerState; the port opens with none reported.
    openPort();

    const QString result = send(QString::fromLatin1(c.code), QString::fromLatin1(c.parameter));
    EXPECT_EQ(result, c.result);
    // Read aloud without the reply's carriage return.
    EXPECT_EQ(form().Result->accessibleName(), QString(c.result).remove(u'\r'));
    EXPECT_EQ(form().Volume->value(), c.volume);
    EXPECT_EQ(TForm1Access::PowerState(form()), c.power);
    EXPECT_TRUE(form().isEnabled());
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_EQ(sim().frames().at(0), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PanelExchangeEnding,
    ::testing::Values(
        Ending{"PowerOn", [](tvsim::Options&) {}, "POWR", "?", "POWR?   \r", QStringLiteral("1\r"),
               1, 0},
        Ending{"PowerOff", [](tvsim::Options& o) { o.power = 0; }, "POWR", "?", "POWR?   \r",
               QStringLiteral("0\r"), 0, 0},
        Ending{"VolumeQuery", [](tvsim::Options&) {}, "VOLM", "?", "VOLM?   \r",
               QStringLiteral("25\r"), 255, 25},
        Ending{"VolumeSetLeavesSlider", [](tvsim::Options&) {}, "VOLM", "0033", "VOLM0033\r",
               QStringLiteral("OK\r"), 255, 0},
        Ending{"Refused", [](tvsim::Options&) {}, "VOLM", "0099", "VOLM0099\r",
               QStringLiteral("ERR\r"), 255, 0},
        Ending{"TimeOut", [](tvsim::Options& o) { o.silent = true; }, "POWR", "?", "POWR?   \r",
               kResponseError, 255, 0},
        Ending{"Overflow", [](tvsim::Options& o) { o.overlong = 6; }, "VOLM", "?", "VOLM?   \r",
               kResponseError, 255, 0},
        // Three bytes, then two, less than 100 ms apart: still one reply, and too long.
        Ending{"OverflowInPieces",
               [](tvsim::Options& o) {
                   o.overlong = 5;
                   o.splitAt = 3;
                   o.splitGap = 20ms;
               },
               "VOLM", "?", "VOLM?   \r", kResponseError, 255, 0},
        Ending{"PiecesUnder100ms",
               [](tvsim::Options& o) {
                   o.splitAt = 1;
                   o.splitGap = 20ms;
               },
               "VOLM", "?", "VOLM?   \r", QStringLiteral("25\r"), 255, 25},
        // The first piece alone is the reply: "2" and the buffer's zero give 20 - 48, which
        // the slider holds at 0.
        Ending{"PiecesOver100ms",
               [](tvsim::Options& o) {
                   o.splitAt = 1;
                   o.splitGap = 1000ms;
               },
               "VOLM", "?", "VOLM?   \r", QStringLiteral("2"), 255, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Timing ----------------------------------------------------------------------------------

struct SilentRow {
    const char* name;
    const char* settings;
    std::chrono::milliseconds timeout;
};

class SilentTelevision : public PanelTvTest, public ::testing::WithParamInterface<SilentRow> {};

TEST_P(SilentTelevision, EndsAfterReplyTimeoutWithThePanelDisabledMeanwhile) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    openPort(QString::fromLatin1(GetParam().settings));
    bool enabledDuring = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The result area is empty from the exchange's start until its outcome is shown.
        enabledDuring |= form().isEnabled() && form().Result->text().isEmpty();
    });
    probe.start(20ms);
    const auto start = std::chrono::steady_clock::now();
    const QString result = send(QStringLiteral("POWR"), QStringLiteral("?"));
    const auto took = std::chrono::steady_clock::now() - start;
    probe.stop();
    EXPECT_EQ(result, kResponseError);
    // Measured from before the frame went out, so the bound holds however slow the machine; a
    // timer allowed to fire early (a coarse one may by 5 %) falls short of it.
    EXPECT_GE(took, GetParam().timeout);
    EXPECT_LT(took, GetParam().timeout + 3s);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(form().isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, SilentTelevision,
                         ::testing::Values(SilentRow{"Default", "[COMM]\r\nPORT=1\r\n", 3000ms},
                                           SilentRow{"Timeout4",
                                                     "[COMM]\r\nPORT=1\r\nTIMEOUT=4\r\n", 5000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// When a timer's own event reaches it, before any slot of its runs.
class TimerFired : public QObject {
public:
    explicit TimerFired(QObject* timer) { timer->installEventFilter(this); }
    std::chrono::steady_clock::time_point at;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            at = std::chrono::steady_clock::now();
        }
        return false;
    }
};

// The reply ends after 100 ms without a further piece, never sooner: a timer allowed to fire early
// (a coarse one may by 5 %) would cut the silence short. Measured from the panel's last receive
// event to the end-of-reply timer's firing.
TEST_F(PanelTvTest, TheSilenceAfterAReplyIsNeverCutShort) {
    struct Row {
        const char* name;
        int splitAt;
    };
    startSim(defaultOptions());
    openPort();
    std::chrono::steady_clock::time_point lastReceive;
    const TCommReceiveEvent handler = form().Comm->OnReceive;
    form().Comm->OnReceive = [&](TCustomCommX* sender, int size) {
        lastReceive = std::chrono::steady_clock::now();
        handler(sender, size);
    };
    TimerFired silenceEnded(form().findChild<QTimer*>(QStringLiteral("RxEndTmr")));
    for (const Row& row : {Row{"in one piece", 0}, Row{"in two pieces", 1}}) {
        SCOPED_TRACE(row.name);
        tvsim::Options o = defaultOptions();
        o.splitAt = row.splitAt;
        o.splitGap = 40ms;
        sim().setOptions(o);
        silenceEnded.at = {};
        EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), QStringLiteral("1\r"));
        EXPECT_GE(silenceEnded.at - lastReceive, std::chrono::milliseconds{100});
    }
    form().Comm->OnReceive = handler;
}

// An over-long reply ends the exchange as it comes, not by either timer.
TEST_F(PanelTvTest, AnOverlongReplyEndsTheExchangeAtOnce) {
    tvsim::Options o = defaultOptions();
    o.overlong = 6;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    int timerEndings = 0;
    for (const char* name : {"RxStartTmr", "RxEndTmr"}) {
        QObject::connect(form().findChild<QTimer*>(QString::fromLatin1(name)), &QTimer::timeout,
                         [&] { ++timerEndings; });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(QStringLiteral("VOLM"), QStringLiteral("?")), kResponseError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_EQ(timerEndings, 0);
}

// The first byte stops the first-byte timer for good: a reply in pieces less than 100 ms apart
// completes even when its end comes after ReplyTimeout.
TEST_F(PanelTvTest, AReplyInPiecesMayRunPastReplyTimeout) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    openPort(); // 500 ms
    // The first piece goes 420 ms after the frame came, each next one 45 ms after the panel took
    // the one before: the gaps race the panel's 100 ms only across the line, not across two
    // threads' timers.
    const std::vector<std::string> pieces = {"2", "5", "\r"};
    QObject pacer; // its timers die with the test
    std::size_t next = 0;
    std::chrono::steady_clock::time_point lastSent;
    const auto sendNext = [&] {
        if (next < pieces.size()) {
            lastSent = std::chrono::steady_clock::now();
            sim().sendRaw(pieces[next++]);
        }
    };
    const TCommReceiveEvent handler = form().Comm->OnReceive;
    form().Comm->OnReceive = [&](TCustomCommX* sender, int size) {
        handler(sender, size);
        QTimer::singleShot(45ms, Qt::PreciseTimer, &pacer, sendNext);
    };
    QTimer::singleShot(0ms, &pacer, [&] {
        ASSERT_TRUE(sim().waitForFrames(1, kWait));
        const auto due = sim().frameTimes().at(0) + 420ms;
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::max(due - std::chrono::steady_clock::now(),
                                        std::chrono::steady_clock::duration::zero())),
                           Qt::PreciseTimer, &pacer, sendNext);
    });
    EXPECT_EQ(send(QStringLiteral("VOLM"), QStringLiteral("?")), QStringLiteral("25\r"));
    form().Comm->OnReceive = handler;
    ASSERT_EQ(next, pieces.size());
    EXPECT_GE(lastSent - sim().frameTimes().at(0), 500ms)
        << "the reply did not run past ReplyTimeout";
    EXPECT_EQ(form().Volume->value(), 25);
}

// A frame belongs to its exchange. Half-duplex at 10 bit/s holds each burst for a character
// time of a second before it writes, so 32 queued blocks make the next frame wait for room until
// about 1050 ms. The exchange that starts at 300 ms times out in that wait (800 ms) and the next
// request runs; its own time-out (1300 ms) comes after the room. The first frame must not
// follow the second's.
TEST_F(PanelTvTest, AFrameWhoseExchangeEndedInTheWaitForRoomIsNotSent) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    openPort();      // 500 ms
    useRealDelays(); // each character's time at 10 bit/s
    form().Comm->SetFlowCtrl(cfcHalfHigh);
    form().Comm->SetBitRate(10);
    const std::string filler = "FILL    \r";
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(form().Comm->TransString(QByteArray::fromStdString(filler)));
    }
    pumpFor(300ms);
    QTimer::singleShot(100ms, [this] {
        TForm1Access::SendCommand(form(), QStringLiteral("VOLM"), QStringLiteral("?"));
    });
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), kResponseError);
    ASSERT_TRUE(sim().waitForFrames(33, kWait));
    pumpFor(300ms);
    const auto frames = sim().frames();
    ASSERT_EQ(frames.size(), 33u);
    EXPECT_EQ(frames.back(), "VOLM?   \r");
}

TEST_F(PanelTvTest, ValueAboveTheSliderIsHeldAtSixty) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    QTimer::singleShot(50ms, [this] { sim().sendRaw("99\r"); });
    EXPECT_EQ(send(QStringLiteral("VOLM"), QStringLiteral("?")), QStringLiteral("99\r"));
    EXPECT_EQ(form().Volume->value(), 60);
}

// Left in the input, an over-long reply's bytes would be counted with every later reply.
TEST_F(PanelTvTest, AfterAnOverlongReplyTheNextExchangeWorks) {
    tvsim::Options o = defaultOptions();
    o.overlong = 7;
    startSim(o);
    openPort();
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), kResponseError);
    // Every byte of the long reply must have come before the set behaves again.
    ASSERT_TRUE(lineDrained());
    sim().setOptions(defaultOptions());
    EXPECT_EQ(send(QStringLiteral("VOLM"), QStringLiteral("0025")), QStringLiteral("OK\r"));
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), QStringLiteral("1\r"));
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);
}

TEST_F(PanelTvTest, LateReplyIsNotTakenForTheNextOne) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 1500ms;
    o.volume = 30;
    startSim(o);
    openPort();
    int receives = 0;
    const TCommReceiveEvent handler = form().Comm->OnReceive;
    form().Comm->OnReceive = [&](TCustomCommX* sender, int size) {
        ++receives;
        handler(sender, size);
    };
    EXPECT_EQ(send(QStringLiteral("VOLM"), QStringLiteral("?")), kResponseError);
    // The late "30\r" comes while nobody waits: it ends nothing and shows nothing.
    ASSERT_TRUE(lineDrained());
    ASSERT_TRUE(pumpUntil([&] { return receives > 0; }, kWait)) << "the late reply never came";
    form().Comm->OnReceive = handler;
    EXPECT_EQ(form().Result->text(), kResponseError);
    EXPECT_EQ(form().Volume->value(), 0);
    sim().setOptions(defaultOptions());
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), QStringLiteral("1\r"));
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);
}

// Requests made during a wait (as the volume delay, the timed send or a tray item make them)
// run one after the other, in order; each caller returns once its own exchange has ended.
TEST_F(PanelTvTest, RequestsDuringAWaitAreQueued) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 300ms;
    o.volume = 42;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n"));

    std::vector<std::string> events;
    QTimer::singleShot(0ms, [&] {
        events.push_back("volume requested");
        EXPECT_FALSE(form().isEnabled());
        TForm1Access::SendCommand(form(), QStringLiteral("VOLM"), QStringLiteral("?"));
        events.push_back("volume returned " + std::to_string(form().Volume->value()));
        EXPECT_EQ(TForm1Access::PowerState(form()), 1) << "the first exchange ended before";
    });
    QTimer::singleShot(10ms, [&] {
        events.push_back("mute requested");
        TForm1Access::SendCommand(form(), QStringLiteral("MUTE"), QStringLiteral("0"));
        events.push_back("mute returned " + form().Result->text().trimmed().toStdString());
    });
    events.push_back("power requested");
    TForm1Access::SendCommand(form(), QStringLiteral("POWR"), QStringLiteral("?"));
    events.push_back("power returned");

    // Nested waits unwind last first; what matters is that each returns after its own end.
    const std::vector<std::string> expected = {"power requested",    "volume requested",
                                               "mute requested",     "mute returned OK",
                                               "volume returned 42", "power returned"};
    EXPECT_EQ(events, expected);
    const std::vector<std::string> frames = {"POWR?   \r", "VOLM?   \r", "MUTE0   \r"};
    EXPECT_EQ(sim().frames(), frames);
    EXPECT_EQ(TForm1Access::PowerState(form()), 1);
    EXPECT_EQ(form().Volume->value(), 42);
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK\r"));
    EXPECT_TRUE(form().isEnabled());
}

TEST_F(PanelTvTest, PanelIsDisabledAndResultEmptyDuringTheWait) {
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    form().Result->setText(QStringLiteral("before"));
    bool enabledDuringWait = true;
    QString resultDuringWait = QStringLiteral("unseen");
    QTimer::singleShot(0ms, [&] {
        enabledDuringWait = form().isEnabled();
        resultDuringWait = form().Result->text();
    });
    EXPECT_EQ(send(QStringLiteral("POWR"), QStringLiteral("?")), QStringLiteral("1\r"));
    EXPECT_FALSE(enabledDuringWait);
    EXPECT_EQ(resultDuringWait, QString());
    EXPECT_TRUE(form().isEnabled());
}

// Counts the paints of a widget that meet a condition.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* widget, std::function<bool()> when)
        : widget_(widget), when_(std::move(when)) {
        widget->installEventFilter(this);
    }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint && when_()) {
            ++count_;
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<bool()> when_;
    int count_ = 0;
};

struct PaintRow {
    const char* name;
    int overlong;
    const char* code;
    QString outcome;
    bool greySeen; // an over-long reply may end the exchange before the greyed panel is painted
};
void PrintTo(const PaintRow& c, std::ostream* os) {
    *os << c.name;
}

class PanelPaints : public PanelTvTest, public ::testing::WithParamInterface<PaintRow> {};

// The greyed panel's paint waits a moment for the frame to leave: it must still come, and the
// outcome must be on screen when the exchange ends, also when it ends within that moment.
TEST_P(PanelPaints, TheGreyedPanelAndTheOutcomeReachTheScreen) {
    const PaintRow& row = GetParam();
    tvsim::Options o = defaultOptions();
    o.overlong = row.overlong;
    startSim(o);
    writeSettings(QString::fromLatin1(kShortTimeout));
    BoxAnswerer answerer;
    form().show();
    ASSERT_TRUE(TForm1Access::StartupDone(form()));
    pumpFor(50ms);
    PaintCounter grey(form().Button13, [this] { return !form().Button13->isEnabled(); });
    PaintCounter outcome(form().Result, [&] { return form().Result->text() == row.outcome; });

    EXPECT_EQ(send(QString::fromLatin1(row.code), QStringLiteral("?")), row.outcome);
    EXPECT_GE(outcome.count(), 1) << "the outcome was shown but not painted";
    EXPECT_TRUE(form().updatesEnabled());
    if (row.greySeen) {
        EXPECT_GE(grey.count(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, PanelPaints,
                         ::testing::Values(PaintRow{"Reply", 0, "POWR", QStringLiteral("1\r"),
                                                    true},
                                           PaintRow{"Overlong", 6, "VOLM", kResponseError, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing while an exchange waits and another is queued ends both waits at once; no frame goes
// out after the close.
TEST_F(PanelTvTest, CloseDuringAWaitEndsEveryWait) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    // 53 seconds: only the close can end this wait soon.
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=100\r\n"));
    BoxAnswerer answerer(QMessageBox::Yes);
    const auto start = std::chrono::steady_clock::now();

    bool queuedReturned = false;
    QTimer::singleShot(0ms, [&] {
        TForm1Access::SendCommand(form(), QStringLiteral("VOLM"), QStringLiteral("?"));
        queuedReturned = true;
    });
    // The panel is disabled during the wait: the close comes as the tray's exit item gives it.
    QTimer::singleShot(200ms, [&] { form().close(); });
    TForm1Access::SendCommand(form(), QStringLiteral("POWR"), QStringLiteral("?"));

    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the wait ran into its time-out";
    EXPECT_TRUE(queuedReturned);
    EXPECT_EQ(answerer.boxes().size(), 1u);
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(sim().waitForPortCloses(1, kWait));
    TForm1Access::SendCommand(form(), QStringLiteral("MUTE"), QStringLiteral("0"));
    const std::vector<std::string> frames = {"POWR?   \r"};
    EXPECT_EQ(sim().frames(), frames);
}

} // namespace
