// What a caller may give the remote: arguments that could not go on the line as they are, and
// keys a script may not press, are refused when they come, with nothing sent.

#include "ScriptingTest.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace scriptingtest;

// One row of arguments for Send. It has no field for an expected result, since every row must end
// the same way: InvalidArgs and no frame.
struct MalformedSendCase {
    const char* name;
    QString code;
    QString parameter;
};
// GoogleTest finds this by the argument's type and prints the case's name in a failure; without it
// the struct would be shown as raw bytes.
void PrintTo(const MalformedSendCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingMalformedSend : public ScriptingTest,
                               public ::testing::WithParamInterface<MalformedSendCase> {};

// The refused call goes first and a valid one follows, so the simulator's list of frames settles
// whether the refused one got out.
TEST_P(ScriptingMalformedSend, IsRefusedWithNothingOnTheLine) {
    const MalformedSendCase& c = GetParam();
    openPort();

    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Send"), {c.code, c.parameter})),
              QDBusError::errorString(QDBusError::InvalidArgs));
    // A good call behind it shows the line carried nothing before it.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    // The whole list is compared, so a stray frame fails the test wherever it lands. The one
    // expected frame is the code, the parameter padded with spaces to four bytes, and a carriage
    // return.
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// Most rows break one rule and keep the others: "PO\rW" and "?\rVO" are four characters long, so
// only the control character can refuse them. A parameter's length counts in CP932 bytes: "テスト" is
// three characters but six bytes, over the four that fit.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ScriptingMalformedSend,
    ::testing::Values(
        MalformedSendCase{"EmptyCode", QString(), QStringLiteral("?")},
        MalformedSendCase{"CodeTooLong", QStringLiteral("IAVD1"), QStringLiteral("1")},
        MalformedSendCase{"CodeWithCarriageReturn", QStringLiteral("PO\rW"), QStringLiteral("?")},
        MalformedSendCase{"CodeNotAscii", QStringLiteral("テスト"), QStringLiteral("?")},
        MalformedSendCase{"CodeWithDelete", QStringLiteral("PO\x7FW"), QStringLiteral("?")},
        MalformedSendCase{"ParameterWithCarriageReturn", QStringLiteral("POWR"),
                          QStringLiteral("?\rVO")},
        MalformedSendCase{"ParameterWithC1Control", QStringLiteral("POWR"), QString(QChar(0x85))},
        MalformedSendCase{"ParameterOutsideCp932", QStringLiteral("TEST"),
                          QStringLiteral("a\u00E9")},
        MalformedSendCase{"ParameterEmoji", QStringLiteral("TEST"), QStringLiteral("\U0001F600")},
        MalformedSendCase{"ParameterFiveAscii", QStringLiteral("IAVD"), QStringLiteral("12345")},
        MalformedSendCase{"ParameterSixCp932Bytes", QStringLiteral("TEST"),
                          QStringLiteral("テスト")}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments are a list because Press takes one and Send two; both methods run through the same
// test body.
struct RefusedCase {
    const char* name;
    const char* method;
    QVariantList arguments;
    const char* why; // in the error's message
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingRefusedAtOnce : public ScriptingTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

// Refused when it comes, while another call's exchange still runs, not when its turn would come.
TEST_P(ScriptingRefusedAtOnce, IsRefusedWithInvalidArgsBeforeTheRunningCallEnds) {
    const RefusedCase& c = GetParam();
    tvsim::Options o = defaultOptions();
    // The slow reply keeps the first exchange open long enough for the second caller's refusal to
    // arrive during it.
    o.replyDelay = 1000ms;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    const QDBusPendingCall running = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    // Two connections have no order between them on the bus, so the second call is made only once
    // the first one's frame has reached the simulator.
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));

    const QDBusPendingCall refused = newCaller().call(QString::fromLatin1(c.method), c.arguments);
    EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::InvalidArgs));
    EXPECT_TRUE(refused.error().message().contains(QString::fromUtf8(c.why)))
        << refused.error().message().toStdString();
    // This must stand before textOf, which waits for the running call's reply; after it the check
    // would say nothing about when the refusal came.
    EXPECT_FALSE(running.isFinished());
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// Exactly at the length limit: 16 characters pass the length check and fail as an unknown key,
// while one more, 17, is refused for its length.
const QString kLongest = QString(16, u'A');

// The huge rows carry 1 << 20 = 1048576 characters and must meet the same 16-character message as
// a name one character too long.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ScriptingRefusedAtOnce,
    ::testing::Values(
        RefusedCase{"UnknownKey", "Press", {"Nothing"}, "unknown key \"Nothing\""},
        RefusedCase{"KeyNamesKeepTheirCase", "Press", {"power"}, "unknown key"},
        RefusedCase{"ManualSendIsThePanelsAlone", "Press", {"Button5"}, "unknown key"},
        RefusedCase{"TvGuideIsThePanelsAlone", "Press", {"Button2"}, "unknown key"},
        RefusedCase{"ExitIsThePanelsAlone", "Press", {"Button13"}, "unknown key"},
        RefusedCase{"EmptyKey", "Press", {""}, "unknown key"},
        RefusedCase{"LongestNameThatIsNoKey", "Press", {kLongest}, "unknown key"},
        RefusedCase{"KeyNameTooLong", "Press", {kLongest + u'A'}, "at most 16 characters"},
        RefusedCase{
            "HugeParameter", "Send", {"POWR", QString(1 << 20, u'?')}, "at most 16 characters"},
        RefusedCase{"HugeCode", "Send", {QString(1 << 20, u'P'), "?"}, "at most 16 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null frame marks a value that must be refused; the test derives its other expectations from
// that.
struct VolumeCase {
    const char* name;
    int requested;
    const char* frame;
};
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingSetVolume : public ScriptingTest,
                           public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(ScriptingSetVolume, MovesTheSliderAndOneCommandFollowsAfterTheDelay) {
    const VolumeCase& c = GetParam();
    openPort();
    // The first change of the slider only arms it, as at start-up.
    EXPECT_EQ(send("VOLM", "?"), QStringLiteral("20\r"));
    // Drops the volume query's own frame, so that the list compared at the end holds only what
    // SetVolume caused.
    sim().clearFrames();

    const bool inRange = c.frame != nullptr;
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("SetVolume"), {c.requested})),
              inRange ? QString() : QDBusError::errorString(QDBusError::InvalidArgs));
    // A refused value must leave the 20 that the query brought, not be clamped to the nearest
    // limit: 61 does not become 60.
    EXPECT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), inRange ? c.requested : 20);
    // Only an accepted value has a frame to wait for; a refused one goes straight to the fixed
    // pause below, which gives a wrongly sent command time to show.
    if (inRange) {
        ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    }
    pumpFor(600ms); // a second command would have come by now
    EXPECT_EQ(sim().frames(),
              inRange ? std::vector<std::string>{c.frame} : std::vector<std::string>{});
}

// Both ends of the range 0 to 60 are tried with their neighbours -1 and 61. The frame carries the
// value as four digits, so 25 goes out as "VOLM0025\r".
INSTANTIATE_TEST_SUITE_P(Values, ScriptingSetVolume,
                         ::testing::Values(VolumeCase{"InRange", 25, "VOLM0025\r"},
                                           VolumeCase{"Zero", 0, "VOLM0000\r"},
                                           VolumeCase{"Top", 60, "VOLM0060\r"},
                                           VolumeCase{"AboveRefused", 61, nullptr},
                                           VolumeCase{"TypoRefused", 300, nullptr},
                                           VolumeCase{"BelowRefused", -1, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
