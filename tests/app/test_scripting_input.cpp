// What a caller may give the remote: arguments that could not go on the line as they are, and
// keys a script may not press, are refused when they come, with nothing sent.

#include "ScriptingTest.h"

#include "ScriptedCommand.h"
#include "Unit1.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace scriptingtest;

// A script's command: one to four printable ASCII characters, to both ends of that range.
TEST(ScriptedCommand, TheCodeIsPrintableAsciiToBothEnds) {
    // The refused codes sit one step outside the range: 0x1F is just below the space (0x20) and
    // 0x7F just above the tilde (0x7E). The last rows do the same for the length, with none and
    // five characters against the one to four that are taken.
    const struct {
        const char* name;
        QString code;
        bool taken;
    } rows[] = {
        {"space", QStringLiteral("IAV "), true},
        {"tilde", QStringLiteral("~~~~"), true},
        {"lastC0", QStringLiteral("PO") + QChar(0x1F), false},
        {"delete", QStringLiteral("PO") + QChar(0x7F), false},
        {"firstC1", QStringLiteral("PO") + QChar(0x80), false},
        {"oneCharacter", QStringLiteral("P"), true},
        {"empty", QString(), false},
        {"five", QStringLiteral("POWRX"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty problem text means the command is taken. The parameter stays a plain "?" in
        // each row, so the code alone decides the result.
        EXPECT_EQ(ScriptedCommandProblem(row.code, QStringLiteral("?")).isEmpty(), row.taken);
    }
}

// Every key the client's help and the README name may be pressed by a script, each row to its
// last key; the panel's own keys may not.
TEST(ScriptedKeys, EveryNamedKeyAndNoneOfThePanelsOwn) {
    // Kept by hand apart from the program's own list, so a key added to or dropped from
    // ScriptableKeyNames fails here until this list follows. The 15 names here, 7 inputs and 12
    // channels make 34.
    QStringList keys = {
        QStringLiteral("Power"),    QStringLiteral("ModeTV"),   QStringLiteral("Button1"),
        QStringLiteral("Button3"),  QStringLiteral("Button7"),  QStringLiteral("Button8"),
        QStringLiteral("Button9"),  QStringLiteral("Button10"), QStringLiteral("Button4"),
        QStringLiteral("Button11"), QStringLiteral("Button12"), QStringLiteral("Analog"),
        QStringLiteral("Digital"),  QStringLiteral("BS"),       QStringLiteral("CS")};
    for (int n = 1; n <= 7; ++n) {
        keys << QStringLiteral("ModeIN%1").arg(n);
    }
    for (int n = 1; n <= 12; ++n) {
        keys << QStringLiteral("CH%1").arg(n);
    }
    for (const QString& key : keys) {
        EXPECT_TRUE(TForm1::ScriptableKey(key)) << key.toStdString();
        // Scripts may write a key in any case, so "ModeTV", "modetv" and "MODETV" must all be
        // found.
        EXPECT_TRUE(TForm1::ScriptableKey(key.toLower())) << key.toLower().toStdString();
        EXPECT_TRUE(TForm1::ScriptableKey(key.toUpper())) << key.toUpper().toStdString();
    }
    // The list a refusal gives is that same list.
    EXPECT_EQ(TForm1::ScriptableKeyNames().size(), keys.size());
    // Together with the equal sizes above, this makes the two lists the same in content, whatever
    // their order, as long as no name is repeated.
    for (const QString& key : TForm1::ScriptableKeyNames()) {
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
    }
    // The panel's own buttons are tried in several spellings, since ignoring case must not open a
    // way round the refusal. ModeIN8, CH0 and CH13 lie just past the ends of the numbered keys.
    for (const char* key : {"Button5", "button5", "BUTTON2", "Button2", "Button13", "Button6",
                            "Volume", "ModeIN8", "CH13", "CH0"}) {
        EXPECT_FALSE(TForm1::ScriptableKey(QString::fromLatin1(key))) << key;
    }
}

struct MalformedSendCase {
    const char* name;
    QString code;
    QString parameter;
};
// GoogleTest finds this by the argument's type, so it must stay in the namespace of the struct.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const MalformedSendCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingMalformedSend : public ScriptingTest,
                               public ::testing::WithParamInterface<MalformedSendCase> {};

TEST_P(ScriptingMalformedSend, IsRefusedWithNothingOnTheLine) {
    const MalformedSendCase& c = GetParam();
    openPort();

    // The error's name is compared, not its message, so a call that failed for another reason,
    // such as a closed port, does not pass as a refusal.
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Send"), {c.code, c.parameter})),
              QDBusError::errorString(QDBusError::InvalidArgs));
    // A good call behind it shows the line carried nothing before it.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    // The whole list is compared, so a frame from the refused call would show up ahead of this
    // one. A frame is the four-character code, the parameter padded with spaces to four, and a
    // carriage return.
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// A parameter's limit of four counts CP932 bytes, not characters: the three kana of the last case
// take two bytes each, six in all. The accented letter and the emoji have no CP932 form, so they
// are refused however short they are.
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
    // The slow reply keeps the first exchange open long enough for the second call to be refused
    // during it. The time-out must stay longer than this delay, or the first call would end as an
    // error instead of "1\r".
    o.replyDelay = 1000ms;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    const QDBusPendingCall running = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    // The two calls come over separate connections, which the bus does not keep in order. Waiting
    // for the frame makes sure that the first exchange is running before the second call is made.
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));

    const QDBusPendingCall refused = newCaller().call(QString::fromLatin1(c.method), c.arguments);
    EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::InvalidArgs));
    EXPECT_TRUE(refused.error().message().contains(QString::fromUtf8(c.why)))
        << refused.error().message().toStdString();
    // This must come before the next check, which waits for the running call to end.
    EXPECT_FALSE(running.isFinished());
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// As long as a string may be. One more letter changes the refusal from an unknown key to the
// length limit.
const QString kLongest = QString(16, u'A');

// HugeCode also breaks the four-character rule, yet the message must name the 16-character limit,
// which holds for both of Send's strings as well as for a key's name.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ScriptingRefusedAtOnce,
    ::testing::Values(
        // The names it takes come with the refusal, from the first key to the last, and an
        // alias.
        RefusedCase{"UnknownKey",
                    "Press",
                    {"Nothing"},
                    "キー \"Nothing\" はありません. 押せるキー: Power, ModeTV, "},
        RefusedCase{"UnknownKeyListsTheLastKeyAndTheAliases",
                    "Press",
                    {"Nothing"},
                    ", CS; 別名: TV, Input1, "},
        RefusedCase{
            "ManualSendIsThePanelsAlone", "Press", {"Button5"}, "キー \"Button5\" はありません"},
        RefusedCase{"ManualSendInAnotherCase", "Press", {"button5"}, "はありません"},
        RefusedCase{"TvGuideIsThePanelsAlone", "Press", {"Button2"}, "はありません"},
        RefusedCase{"ExitIsThePanelsAlone", "Press", {"Button13"}, "はありません"},
        RefusedCase{"EmptyKey", "Press", {""}, "はありません"},
        RefusedCase{"LongestNameThatIsNoKey", "Press", {kLongest}, "はありません"},
        RefusedCase{"KeyNameTooLong", "Press", {kLongest + u'A'}, "文字列は 16 文字までです"},
        RefusedCase{
            "HugeParameter", "Send", {"POWR", QString(1 << 20, u'?')}, "文字列は 16 文字までです"},
        RefusedCase{"HugeCode", "Send", {QString(1 << 20, u'P'), "?"}, "文字列は 16 文字までです"}),
    [](const auto& info) { return std::string(info.param.name); });

struct VolumeCase {
    const char* name;
    int requested;
    // Null marks a value that must be refused, with the volume left at 20 and nothing sent.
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
    // Drops the query's own frame, so that what is counted below comes from SetVolume alone.
    sim().clearFrames();

    const bool inRange = c.frame != nullptr;
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("SetVolume"), {c.requested})),
              inRange ? QString() : QDBusError::errorString(QDBusError::InvalidArgs));
    EXPECT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), inRange ? c.requested : 20);
    if (inRange) {
        ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    }
    // For a refused value this is the only wait, and it gives a wrongly sent command the time to
    // appear.
    pumpFor(600ms); // a second command would have come by now
    EXPECT_EQ(sim().frames(),
              inRange ? std::vector<std::string>{c.frame} : std::vector<std::string>{});
}

// Both ends of 0 to 60 are taken, and their neighbours 61 and -1 are refused. Values outside are
// not clamped: 300 must give an error, not "VOLM0060\r".
INSTANTIATE_TEST_SUITE_P(Values, ScriptingSetVolume,
                         ::testing::Values(VolumeCase{"InRange", 25, "VOLM0025\r"},
                                           VolumeCase{"Zero", 0, "VOLM0000\r"},
                                           VolumeCase{"Top", 60, "VOLM0060\r"},
                                           VolumeCase{"AboveRefused", 61, nullptr},
                                           VolumeCase{"TypoRefused", 300, nullptr},
                                           VolumeCase{"BelowRefused", -1, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
