// What the simulated set answers, over a real pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "PtyEnd.h"
#include "TvSimFixture.h"

namespace {

using orbeltest::TvSimTest;
using namespace std::chrono_literals;

// Pads code and parameter with spaces to eight bytes and adds the CR, so a frame has nine bytes:
// "POWR" and "?" give "POWR?   \r". resize also cuts, so code and parameter together must fit in
// eight bytes; "CHUP" with "-   " just does.
std::string frame(const std::string& code, const std::string& param) {
    std::string f = code + param;
    f.resize(8, ' ');
    return f + '\r';
}

// The bytes sent and the exact answer, its CR included. The answer's length also decides how many
// bytes the test reads, so it has to be complete.
struct Exchange {
    std::string frame;
    std::string reply;
};

// The power state is set before the first exchange. The exchanges then run in order on one
// connection, and later ones rely on what earlier ones changed.
struct ModelCase {
    const char* name;
    int power;
    std::vector<Exchange> exchanges;
};
// gtest finds this overload by the argument's type. Without it a failure would print the case as
// raw bytes instead of its name.
void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

// Every code the controller sends, with a parameter its keys give it.
const std::vector<std::pair<std::string, std::string>> kVocabulary = {
    {"ITVD", "-"},   {"IAVD", "3"},   {"ITGD", "-"},   {"AVMD", "0"},    {"WIDE", "0"},
    {"ACSU", "0"},   {"ACHA", "-"},   {"OFTM", "1"},   {"MUTE", "0"},    {"CAIR", "12"},
    {"CTBD", "011"}, {"CBSD", "101"}, {"CCSD", "300"}, {"CHUP", "-   "}, {"CHDW", "-   "},
    {"LINK", "1"},   {"IDEG", "abc"}, {"CATV", "5"},   {"INP4", "0"},    {"INP5", "0"},
    {"INP6", "0"},
};

// Pairs every code with the same answer, so one list serves both power states: "OK\r" when on,
// "ERR\r" in standby.
std::vector<Exchange> vocabulary(const std::string& reply) {
    std::vector<Exchange> out;
    for (const auto& [code, param] : kVocabulary) {
        out.push_back({frame(code, param), reply});
    }
    return out;
}

// Takes the first list by value, so it can grow and be returned while the caller's list stays as
// it was.
std::vector<Exchange> concat(std::vector<Exchange> a, const std::vector<Exchange>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Most cases with refused frames end in a query, which shows that the refusal changed nothing:
// after 0060 is taken and 0061 and 9999 are refused, the volume still reads 60. Volumes go in as
// four digits but come back without leading zeros, 0007 as 7. The standby case ends by switching
// on and sending ITVD again, so the refusals must come from the power state and not from the code.
// The frame with a zero byte gives its length, 9, because a plain literal would end at that byte.
const ModelCase kModelCases[] = {
    {"PowerQueryOn", 1, {{frame("POWR", "?"), "1\r"}}},
    {"PowerQueryOff", 0, {{frame("POWR", "?"), "0\r"}}},
    {"PowerSwitch",
     1,
     {{frame("POWR", "0"), "OK\r"},
      {frame("POWR", "?"), "0\r"},
      {frame("POWR", "1"), "OK\r"},
      {frame("POWR", "?"), "1\r"}}},
    {"PowerBadParameter",
     1,
     {{frame("POWR", "2"), "ERR\r"},
      {frame("POWR", "10"), "ERR\r"},
      {frame("POWR", ""), "ERR\r"},
      {frame("POWR", "?"), "1\r"}}},
    {"VolumeOneAndTwoDigits",
     1,
     {{frame("VOLM", "?"), "20\r"},
      {frame("VOLM", "0007"), "OK\r"},
      {frame("VOLM", "?"), "7\r"},
      {frame("VOLM", "0000"), "OK\r"},
      {frame("VOLM", "?"), "0\r"}}},
    {"VolumeRange",
     1,
     {{frame("VOLM", "0060"), "OK\r"},
      {frame("VOLM", "0061"), "ERR\r"},
      {frame("VOLM", "9999"), "ERR\r"},
      {frame("VOLM", "?"), "60\r"}}},
    {"VolumeMalformed",
     1,
     {{frame("VOLM", "25"), "ERR\r"},
      {frame("VOLM", "00a5"), "ERR\r"},
      {frame("VOLM", "-001"), "ERR\r"},
      {frame("VOLM", " 025"), "ERR\r"},
      {frame("VOLM", "?"), "20\r"}}},
    {"VolumeInStandby", 0, {{frame("VOLM", "0030"), "OK\r"}, {frame("VOLM", "?"), "30\r"}}},
    {"VocabularyOn", 1, vocabulary("OK\r")},
    {"VocabularyInStandby", 0,
     concat(vocabulary("ERR\r"), {{frame("POWR", "1"), "OK\r"}, {frame("ITVD", "-"), "OK\r"}})},
    {"UnknownCodes",
     1,
     {{frame("ABCD", "?"), "ERR\r"},
      {frame("powr", "?"), "ERR\r"},
      {frame("POW?", ""), "ERR\r"},
      {std::string("\0\xFF\x01\x80?   \r", 9), "ERR\r"}}},
    {"ParametersOutOfRange",
     1,
     {{frame("IAVD", "0"), "ERR\r"},
      {frame("IAVD", "8"), "ERR\r"},
      {frame("IAVD", "7"), "OK\r"},
      {frame("OFTM", "6"), "ERR\r"},
      {frame("CTBD", ""), "ERR\r"}}},
};

class Model : public TvSimTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(Model, AnswersEachFrame) {
    // Set before the port is opened, so the first frame of the case already meets this state.
    sim().setPower(GetParam().power);
    orbeltest::PtyEnd tv(sim().linkPath());
    ASSERT_TRUE(tv.isOpen()) << std::strerror(tv.openError());
    // One frame is in flight at a time: the answer is read before the next frame goes out, so a
    // wrong answer is reported against the frame that caused it.
    for (const auto& [f, reply] : GetParam().exchanges) {
        ASSERT_TRUE(tv.write(f));
        // Reads only as many bytes as the expected answer has. A surplus byte would turn up at the
        // start of the next answer and fail there.
        EXPECT_EQ(tv.read(reply.size()), reply) << "frame " << tvsim::escapeBytes(f);
    }
    // Refused frames count too. Nine bytes with the CR at the end make a frame whatever they say,
    // so all four in UnknownCodes are recorded although each is answered ERR.
    EXPECT_EQ(sim().frames().size(), GetParam().exchanges.size());
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(TvSim, Model, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A benchmark takes these as the moment a frame reached the set: a frame in pieces counts from
// its last piece, and clearing the frames clears their times with them.
TEST_F(TvSimTest, FrameTimesMarkTheReadThatCompletedEachFrame) {
    using Clock = std::chrono::steady_clock;
    orbeltest::PtyEnd tv(sim().linkPath());
    ASSERT_TRUE(tv.isOpen()) << std::strerror(tv.openError());
    const std::string mute = frame("MUTE", "0");
    // With the next write this makes the six-byte line "MUTE\x01\r", too short for a frame. It is
    // answered ERR and must leave no time behind, or the count of two below would be three.
    ASSERT_TRUE(tv.write(mute.substr(0, 4)));
    ASSERT_TRUE(tv.write(std::string("\x01\r"))); // junk: no frame, no time
    ASSERT_EQ(tv.read(4), "ERR\r");
    ASSERT_TRUE(tv.write(mute.substr(0, 4)));
    // Expected to time out. It shows that half a frame is not counted, and it gives the set time
    // to read that half on its own before the rest is sent.
    ASSERT_FALSE(sim().waitForFrames(1, std::chrono::milliseconds{50}));
    // Taken after the wait, when the first half has long been sent. If the set stamped a frame at
    // its first piece, times[0] would lie before this moment.
    const Clock::time_point firstPiece = Clock::now();
    ASSERT_TRUE(tv.write(mute.substr(4)));
    ASSERT_EQ(tv.read(3), "OK\r");
    // Lies between the first answer and the second frame, so it is the upper bound for times[0]
    // and the lower bound for times[1].
    const Clock::time_point answered = Clock::now();
    ASSERT_TRUE(tv.write(mute));
    ASSERT_EQ(tv.read(3), "OK\r");

    const std::vector<Clock::time_point> times = sim().frameTimes();
    ASSERT_EQ(times.size(), sim().frames().size());
    // An assertion and not an expectation, because the lines below index both elements.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[0], firstPiece);
    EXPECT_LE(times[0], answered);
    EXPECT_GE(times[1], answered);

    sim().clearFrames();
    EXPECT_TRUE(sim().frameTimes().empty());
    ASSERT_TRUE(tv.write(mute));
    ASSERT_EQ(tv.read(3), "OK\r");
    // One and not three: the times of the two cleared frames are gone, and recording goes on after
    // a clear.
    EXPECT_EQ(sim().frameTimes().size(), 1u);
}

TEST_F(TvSimTest, KeepsStateAcrossCommands) {
    orbeltest::PtyEnd tv(sim().linkPath());
    // Each frame changes a different field, so the checks below can tell whether a later command
    // disturbed what an earlier one had set.
    for (const auto& f : {frame("IAVD", "3"), frame("MUTE", "0"), frame("CBSD", "101"),
                          frame("OFTM", "2"), frame("VOLM", "0033")}) {
        ASSERT_TRUE(tv.write(f));
        ASSERT_EQ(tv.read(3), "OK\r");
    }
    // One snapshot for all the checks. It is taken after the last OK, when every command has been
    // carried out.
    tvsim::State s = sim().state();
    EXPECT_EQ(s.power, 1);
    EXPECT_EQ(s.volume, 33);
    EXPECT_EQ(s.input, 3);
    EXPECT_TRUE(s.mute);
    EXPECT_EQ(s.band, "CBSD");
    EXPECT_EQ(s.channel, "101");
    EXPECT_EQ(s.offTimer, 2);

    // MUTE toggles; ITGD steps through the inputs; ITVD goes back to the tuner.
    for (const auto& f : {frame("MUTE", "0"), frame("ITGD", "-")}) {
        ASSERT_TRUE(tv.write(f));
        ASSERT_EQ(tv.read(3), "OK\r");
    }
    // The second MUTE carries the same parameter as the first yet turns the mute off, and ITGD
    // moves the input on from 3 to 4.
    EXPECT_FALSE(sim().state().mute);
    EXPECT_EQ(sim().state().input, 4);
    ASSERT_TRUE(tv.write(frame("ITVD", "-")));
    ASSERT_EQ(tv.read(3), "OK\r");
    EXPECT_EQ(sim().state().input, 0);

    // Changes made by a test show in the replies.
    sim().setVolume(45);
    sim().setPower(0);
    // Two frames in one write, answered in order: "45\r" and "0\r" make the five bytes read. The
    // volume query is answered although the power is now off.
    ASSERT_TRUE(tv.write(frame("VOLM", "?") + frame("POWR", "?")));
    EXPECT_EQ(tv.read(5), "45\r0\r");
    // The setters have the same limits as the frames: 60 is the highest volume, and power is 0 or
    // 1.
    EXPECT_THROW(sim().setVolume(61), std::invalid_argument);
    EXPECT_THROW(sim().setPower(2), std::invalid_argument);
}

// Both counts are for the case's own writes. The test sends one more frame after them and adds it
// to the expected count itself.
struct FramingCase {
    const char* name;
    std::vector<std::string> writes; // with a pause between them
    std::string replies;
    std::size_t frames;
    std::size_t junk;
};
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

// As many bytes as the cap, with no CR. It has to stand before kFramingCases, which copies it
// while the globals are initialised in the order of their definition.
const std::string kCapLine(tvsim::FrameReader::kMaxLine, 'x');

// Only a line of exactly nine bytes, CR included, is a frame: "POWR?\r" has six and "POWR?    \r"
// has ten, so each is one piece of junk with one ERR. In NoiseThenFrame the two noise bytes join
// the query into a line of eleven, which costs that query its answer. The cases around the cap
// have kMaxLine bytes without a CR and kMaxLine bytes with one.
const FramingCase kFramingCases[] = {
    {"FrameInPieces", {"PO", "WR?  ", " \r"}, "1\r", 1, 0},
    {"TwoFramesInOneWrite", {"POWR?   \rVOLM?   \r"}, "1\r20\r", 2, 0},
    {"ShortLine", {"POWR?\r"}, "ERR\r", 0, 1},
    {"LongLine", {"POWR?    \r"}, "ERR\r", 0, 1},
    {"LoneCr", {"\r"}, "ERR\r", 0, 1},
    // Noise past the cap is one piece of junk, however long it goes on before its CR.
    {"NoiseWithoutCr", {std::string(100, 'x'), std::string(300, '\xFF'), "\r"}, "ERR\r", 0, 1},
    {"NoiseAtTheCap", {kCapLine, "\r"}, "ERR\r", 0, 1},
    {"LineJustBelowTheCap", {kCapLine.substr(1) + "\r"}, "ERR\r", 0, 1},
    {"NoiseThenFrame", {"\x01\x02", "POWR?   \r"}, "ERR\r", 0, 1},
};

class Framing : public TvSimTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, CutsTheStreamIntoFrames) {
    orbeltest::PtyEnd tv(sim().linkPath());
    const auto& c = GetParam();
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(30ms); // lets the set read the pieces apart
        }
        ASSERT_TRUE(tv.write(c.writes[i]));
    }
    // A clean frame after the case: its answer shows that the set is in step again, and,
    // since replies keep their order, that no stray reply came before it.
    ASSERT_TRUE(tv.write(frame("POWR", "?")));
    // The two extra bytes are the answer to the clean frame. It is "1\r" in every case because
    // none of them switches the power.
    EXPECT_EQ(tv.read(c.replies.size() + 2), c.replies + "1\r");
    EXPECT_EQ(sim().frames().size(), c.frames + 1);
    EXPECT_EQ(sim().junk().size(), c.junk);
}

INSTANTIATE_TEST_SUITE_P(TvSim, Framing, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Drives the reader directly, with no port. A million bytes without a CR must give one piece of
// junk in all, and after every chunk fewer than kMaxLine bytes may be held.
TEST(FrameReader, KeepsMemoryBoundedOnEndlessNoise) {
    tvsim::FrameReader reader;
    std::size_t junk = 0;
    for (int i = 0; i < 1000; ++i) {
        junk += reader.feed(std::string(1000, 'n')).size();
        ASSERT_LT(reader.pending(), tvsim::FrameReader::kMaxLine);
    }
    EXPECT_EQ(junk, 1u);
    // The first CR only ends the noise that was already reported, so it yields no second piece of
    // junk. The single item is the frame behind it.
    auto items = reader.feed("\rPOWR?   \r");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].frame);
}

} // namespace
