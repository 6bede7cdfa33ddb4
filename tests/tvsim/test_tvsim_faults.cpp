// The fault modes, over a real pseudo-terminal.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sys/stat.h>

#include "PortName.h"
#include "PtyEnd.h"
#include "TvSimFixture.h"

namespace {

using orbeltest::TvSimTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A frame is nine bytes: four letters, a parameter padded with spaces to four, and a carriage
// return.
const std::string kPowerQuery = "POWR?   \r";
const std::string kPowerOff = "POWR0   \r";

// Each test names only the options it changes; the fixture starts the simulator with them and then
// opens its link as the controller would.
class Faults : public TvSimTest {
protected:
    void start(const std::function<void(tvsim::Options&)>& change) {
        auto o = defaultOptions();
        change(o);
        startSim(o);
        // Opened only after startSim, since the link is the simulator's to make.
        client_ = std::make_unique<orbeltest::PtyEnd>(sim().linkPath());
        ASSERT_TRUE(client_->isOpen());
    }
    orbeltest::PtyEnd& tv() { return *client_; }

private:
    std::unique_ptr<orbeltest::PtyEnd> client_;
};

TEST_F(Faults, SilentAnswersNothingUntilSwitchedOff) {
    start([](auto& o) { o.silent = true; });
    ASSERT_TRUE(tv().write(kPowerOff));
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_EQ(sim().state().power, 0) << "a silent set still obeys";

    sim().setOptions(defaultOptions());
    ASSERT_TRUE(tv().write(kPowerQuery));
    // Had the reply to the power-off been held back rather than dropped, these two bytes would be
    // "OK".
    EXPECT_EQ(tv().read(2), "0\r") << "only the reply to the frame after the change";
}

TEST_F(Faults, DelayHoldsEveryReplyAndKeepsTheirOrder) {
    start([](auto& o) { o.replyDelay = 400ms; });
    // Taken before the write, so the time measured cannot come out shorter than the delay. There
    // is no upper bound, which lets a slow machine pass.
    auto sent = Clock::now();
    ASSERT_TRUE(tv().write(kPowerQuery + "VOLM?   \r"));
    // Both frames went out in one write; the five bytes are "1\r" for the power and "20\r" for the
    // volume, in the order asked.
    EXPECT_EQ(tv().read(5), "1\r20\r");
    EXPECT_GE(Clock::now() - sent, 400ms);
}

TEST_F(Faults, SplitSendsTwoPiecesWithTheGapBetween) {
    start([](auto& o) {
        o.splitAt = 1;
        o.splitGap = 1000ms;
    });
    auto sent = Clock::now();
    ASSERT_TRUE(tv().write(kPowerOff));
    // A chunk is what a single read returns, so "O" alone shows that the rest had not been sent
    // yet. The long gap leaves time to read it before "K\r" follows.
    EXPECT_EQ(tv().readChunk(), "O");
    EXPECT_EQ(tv().read(2), "K\r");
    EXPECT_GE(Clock::now() - sent, 1000ms);
}

TEST_F(Faults, OverlongRepliesInOnePieceOrSplit) {
    start([](auto& o) { o.overlong = 7; });
    ASSERT_TRUE(tv().write(kPowerOff));
    // The length counts the whole reply with its carriage return: "OK", four fillers and "\r" make
    // 7.
    EXPECT_EQ(tv().read(7), "OK####\r");

    auto o = defaultOptions();
    o.overlong = 5;
    o.splitAt = 3;
    o.splitGap = 500ms;
    sim().setOptions(o);
    ASSERT_TRUE(tv().write(kPowerQuery));
    // At length 5 the reply is "0###\r"; cut after 3 bytes it arrives as "0##" and then "#\r".
    EXPECT_EQ(tv().readChunk(), "0##");
    EXPECT_EQ(tv().read(2), "#\r");
}

TEST_F(Faults, GarbageIsShortAndHasNoReplyForm) {
    start([](auto& o) { o.garbage = true; });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(tv().write(kPowerQuery));
        // One reply is one write: it comes in one read.
        std::string reply = tv().readChunk();
        ASSERT_GE(reply.size(), 1u);
        ASSERT_LE(reply.size(), 4u);
        // Unsigned, because isalnum is undefined for a negative char.
        for (unsigned char c : reply) {
            EXPECT_FALSE(c == '\r' || std::isalnum(c)) << tvsim::escapeBytes(reply);
        }
    }
    // Garbage replaces the reply only; the frames themselves are still received and recorded.
    EXPECT_EQ(sim().frames().size(), 20u);
}

// More than the simulator ever holds unsent: the noise is made as the line takes it.
TEST_F(Faults, FloodSendsAllItsNoiseThenTheSetAnswersAgain) {
    constexpr std::size_t kFlood = 100 * 1024;
    start([](auto& o) { o.flood = static_cast<int>(kFlood); });
    ASSERT_TRUE(tv().write(kPowerQuery));
    EXPECT_EQ(tv().read(kFlood).size(), kFlood);
    EXPECT_TRUE(sim().waitUntilSent(kWait));
    // The noise stands in place of the reply: no "1\r" comes after it either.
    EXPECT_EQ(tv().readFor(200ms), "") << "more noise than asked for";

    sim().setOptions(defaultOptions());
    ASSERT_TRUE(tv().write(kPowerQuery));
    EXPECT_EQ(tv().read(2), "1\r");
}

// A controller that never reads: the wait ends with the time, not with a false "all sent".
TEST_F(Faults, WaitUntilSentWaitsForTheLineToTakeTheBytes) {
    start([](auto& o) { o.flood = 100 * 1024; });
    ASSERT_TRUE(tv().write(kPowerQuery));
    // Makes sure the query has arrived and there is noise to send before the wait below is judged.
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_FALSE(sim().waitUntilSent(300ms));
    // Taking the whole flood off the line lets the rest go out, so the same wait now succeeds.
    tv().read(100 * 1024);
    EXPECT_TRUE(sim().waitUntilSent(kWait));
}

TEST_F(Faults, UnsolicitedBytesComeUntilSwitchedOff) {
    start([](auto& o) {
        o.unsolicitedEvery = 50ms;
        o.unsolicitedText = "!\r";
    });
    // Nothing has been written to the set, so these three texts come from the timer alone.
    EXPECT_EQ(tv().read(6), "!\r!\r!\r");

    sim().setOptions(defaultOptions());
    tv().readFor(200ms); // what was sent before the change
    ASSERT_TRUE(tv().write(kPowerQuery));
    EXPECT_EQ(tv().read(2), "1\r");
    // Six periods of 50 ms without a byte show that the timer has stopped.
    EXPECT_EQ(tv().readFor(300ms), "");
}

TEST_F(Faults, RawBytesGoOutAtOnce) {
    start([](auto&) {});
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end.
    sim().sendRaw(std::string("\0ERR\r", 5));
    EXPECT_EQ(tv().read(5), std::string("\0ERR\r", 5));
}

TEST_F(Faults, HangUpClosesTheLineAndLeavesNoWayToAnotherDevice) {
    // The first frame is answered; the second is recorded, but the line closes on it.
    start([](auto& o) { o.hangupAfter = 2; });
    ASSERT_TRUE(tv().write(kPowerQuery));
    ASSERT_EQ(tv().read(2), "1\r");
    ASSERT_TRUE(tv().write(kPowerQuery));
    EXPECT_TRUE(tv().waitHangUp());
    EXPECT_TRUE(sim().waitForHangUp(kWait));
    EXPECT_FALSE(sim().running());
    EXPECT_EQ(sim().frames().size(), 2u);

    // The pts number is free for reuse now. The link stays, naming nothing, so a reopen fails
    // instead of reaching another terminal or, without a link, /dev/ttyS0.
    EXPECT_EQ(portname::devicePath(kPort), sim().linkPath());
    orbeltest::PtyEnd again(sim().linkPath());
    EXPECT_FALSE(again.isOpen());
    EXPECT_EQ(again.openError(), ENOENT);

    sim().sendRaw("late"); // ignored, not a crash
    sim().setOptions(defaultOptions());
    sim().stop();
    struct stat st {};
    // lstat looks at the link itself. It already led nowhere after the hang-up, so stat would fail
    // even if the link were still there.
    EXPECT_NE(::lstat(sim().linkPath().c_str(), &st), 0) << "link removed on stop";

    // A new simulator takes over the port from the one that hung up.
    startSim(defaultOptions());
    orbeltest::PtyEnd fresh(sim().linkPath());
    ASSERT_TRUE(fresh.write(kPowerQuery));
    EXPECT_EQ(fresh.read(2), "1\r");
}

TEST_F(Faults, StopWithTheControllerAttachedHangsUp) {
    start([](auto&) {});
    std::string link = sim().linkPath();
    sim().stop();
    EXPECT_TRUE(tv().waitHangUp());
    // symlink_status does not follow the link, so one left behind with a dead target would still
    // be noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    sim().stop(); // twice is fine
}

struct BadOptions {
    const char* name;
    std::function<void(tvsim::Options&)> change;
};
// Lets GoogleTest print a failing row by its name.
void PrintTo(const BadOptions& c, std::ostream* os) {
    *os << c.name;
}

// Each row spoils one setting. For the overlong length, 4 is the highest value refused, as a
// length of 5 is used above.
const BadOptions kBadOptions[] = {
    {"OverlongShorterThanFive", [](auto& o) { o.overlong = 4; }},
    {"NegativeOverlong", [](auto& o) { o.overlong = -1; }},
    {"NegativeDelay", [](auto& o) { o.replyDelay = -1ms; }},
    {"NegativeGap", [](auto& o) { o.splitGap = -1ms; }},
    {"NegativeSplit", [](auto& o) { o.splitAt = -2; }},
    {"NegativeUnsolicited", [](auto& o) { o.unsolicitedEvery = -5ms; }},
    {"EmptyUnsolicitedText",
     [](auto& o) {
         // The period is valid here, which leaves the empty text as the reason for the refusal.
         o.unsolicitedEvery = 5ms;
         o.unsolicitedText.clear();
     }},
    {"NegativeHangUp", [](auto& o) { o.hangupAfter = -1; }},
    {"NegativeFlood", [](auto& o) { o.flood = -1; }},
};

class RefusedOptions : public TvSimTest, public ::testing::WithParamInterface<BadOptions> {};

// The bad options go first to a new simulator, then to the fixture's running one. The plain "1\r"
// at the end shows that none of the refused change took hold there.
TEST_P(RefusedOptions, AtStartAndAtRunTime) {
    auto o = defaultOptions();
    GetParam().change(o);
    o.port = 2;
    EXPECT_THROW(tvsim::Simulator{o}, std::invalid_argument);

    // Refused at run time too, and the set goes on as it was.
    EXPECT_THROW(sim().setOptions(o), std::invalid_argument);
    orbeltest::PtyEnd tv(sim().linkPath());
    ASSERT_TRUE(tv.write(kPowerQuery));
    EXPECT_EQ(tv.read(2), "1\r");
}

INSTANTIATE_TEST_SUITE_P(TvSim, RefusedOptions, ::testing::ValuesIn(kBadOptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TvSimOptions, StartStateOutOfRangeIsRefused) {
    // The plus turns each lambda into a function pointer, giving the four one common type that the
    // braced list can hold. The volumes 61 and -1 lie just outside the range.
    for (auto change :
         {+[](tvsim::Options& o) { o.port = 0; }, +[](tvsim::Options& o) { o.power = 2; },
          +[](tvsim::Options& o) { o.volume = 61; }, +[](tvsim::Options& o) { o.volume = -1; }}) {
        tvsim::Options o;
        // Only validate is called and no simulator is started, so this folder need not exist.
        o.portsDir = "/nonexistent/never-created";
        change(o);
        EXPECT_THROW(tvsim::validate(o), std::invalid_argument);
    }
}

} // namespace
