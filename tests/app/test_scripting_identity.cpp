// Who calls the remote: each caller's user asked of the bus once, the calls of a caller that
// left dropped, each caller's share of the waiting places, and orbel.bus telling each call
// with its caller.

#include "ScriptingTest.h"

#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QSlider>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "DaemonCalls.h"

namespace {

using namespace scriptingtest;

// One caller holds at most 16 places, so that a script in a loop cannot lock out a scheduled job;
// at most 32 calls wait in all.
TEST_F(ScriptingTest, AtMostSixteenCallsOfACallerAndThirtyTwoInAllWait) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 1000ms;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    Caller& flood = newCaller();
    const QDBusPendingCall running = flood.call(QStringLiteral("Send"), {"POWR", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    std::vector<QDBusPendingCall> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(flood.call(QStringLiteral("Send"), {"VOLM", "?"}));
    }
    const QDBusPendingCall floodRefused = flood.call(QStringLiteral("Press"), {"Button4"});
    EXPECT_EQ(errorOf(floodRefused), QDBusError::errorString(QDBusError::LimitsExceeded));
    EXPECT_TRUE(floodRefused.error().message().contains(QStringLiteral("of this caller")));

    Caller& job = newCaller();
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(job.call(QStringLiteral("Send"), {"VOLM", "?"}));
    }
    behindItsCalls(job);
    for (Caller* caller : {&newCaller(), &job}) {
        const QDBusPendingCall refused = caller->call(QStringLiteral("Press"), {"Button4"});
        EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::LimitsExceeded));
        EXPECT_TRUE(refused.error().message().contains(QStringLiteral("32 calls")));
    }

    EXPECT_FALSE(running.isFinished());
    setFaults([](tvsim::Options&) {});
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    for (const QDBusPendingCall& call : waiting) {
        EXPECT_EQ(textOf(call), QStringLiteral("20\r"));
    }
    const std::vector<std::string> frames = sim().frames();
    EXPECT_EQ(frames.size(), 33u);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "MUTE0   \r"), 0);
    // Room again once the queue has drained.
    EXPECT_EQ(textOf(flood.call(QStringLiteral("Press"), {"Button4"})), QStringLiteral("OK\r"));
}

// Who a caller is, and whether it is still there, is asked of the bus daemon once for each caller,
// not at every call nor at every turn, so that a busy bus never holds up the panel.
TEST_F(ScriptingTest, TheBusIsAskedOnceForEachCallersUserAndNeverWhetherItIsStillThere) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 300ms;
    startSim(o);
    openPort();
    orbeltest::DaemonCalls daemon(busAddress(), serverName());
    ASSERT_TRUE(daemon.running());
    // The monitor listens once it has seen a call of the service's connection to the daemon;
    // these marks are left out below.
    const std::string mark = "GetNameOwner";
    ASSERT_TRUE(pumpUntil(
        [&] {
            serverAsksOwnerOf(QStringLiteral("org.orbel.test.mark"));
            return !daemon.members().empty();
        },
        kWait));
    const std::size_t before = daemon.members().size();

    Caller& first = newCaller();
    Caller& second = newCaller();
    // Each round's calls come while the one before waits its turn, and after the last round's
    // answers.
    for (int round = 0; round < 2; ++round) {
        std::vector<QDBusPendingCall> calls;
        for (Caller* caller : {&first, &second}) {
            calls.push_back(caller->call(QStringLiteral("Send"), {"VOLM", "?"}));
            calls.push_back(caller->call(QStringLiteral("Press"), {"Button4"}));
        }
        for (const QDBusPendingCall& call : calls) {
            textOf(call);
        }
    }
    // The last mark comes after every call of the service's above.
    serverAsksOwnerOf(QStringLiteral("org.orbel.test.end"));
    std::vector<std::string> asked;
    ASSERT_TRUE(pumpUntil(
        [&] {
            asked = daemon.members();
            return asked.size() > before && asked.back() == mark;
        },
        kWait));
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    std::erase(asked, mark);
    EXPECT_EQ(asked, (std::vector<std::string>{"GetConnectionUnixUser", "GetConnectionUnixUser"}));
}

TEST_F(ScriptingTest, ACallWhoseCallerLeftBeforeItsTurnIsDropped) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 500ms;
    startSim(o);
    showPanel(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    form().TrayAvailable = [] { return true; };
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, kWait));
    const QDBusPendingCall power = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    Caller& quitter = newCaller();
    for (const char* method : {"Send", "Press", "SetVolume", "Show"}) {
        const QString name = QString::fromLatin1(method);
        quitter.call(name, name == u"Send"        ? QVariantList{"MUTE", "0"}
                           : name == u"Press"     ? QVariantList{"Button4"}
                           : name == u"SetVolume" ? QVariantList{35}
                                                  : QVariantList{});
    }
    // Answered behind the calls above: they wait in the queue now.
    const QDBusPendingCall band = quitter.property(QStringLiteral("Band"));
    ASSERT_TRUE(pumpUntil([&] { return band.isFinished(); }, kWait));
    EXPECT_FALSE(power.isFinished());
    quitter.leave();

    EXPECT_EQ(textOf(power), QStringLiteral("1\r"));
    // Behind whatever the calls above would have done.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "POWR?   \r"}));
    EXPECT_NE(form().Volume->value(), 35);
    EXPECT_FALSE(form().isVisible());
}

// orbel.bus's lines, as Qt's message handler gets them.
struct BusMessages {
    static inline std::vector<std::string> lines;
    static void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (std::string(context.category) == "orbel.bus") {
            lines.push_back(text.toStdString());
        }
    }
};

// orbel.bus tells each call with its caller and how it was answered, the refused ones too.
TEST_F(ScriptingTest, BusCategoryTellsCallsTheirCallerAndOutcome) {
    openPort();
    Caller& script = newCaller();
    const std::string from = "from " + script.uniqueName().toStdString();
    const QtMessageHandler previous = qInstallMessageHandler(&BusMessages::capture);
    QLoggingCategory::setFilterRules(QStringLiteral("orbel.bus=true"));
    BusMessages::lines.clear();
    const QString answered = textOf(script.call(QStringLiteral("Send"), {"POWR", "?"}));
    const QString refused = errorOf(script.call(QStringLiteral("Send"), {"POWR", "?\r"}));
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    EXPECT_EQ(answered, QStringLiteral("1\r"));
    EXPECT_EQ(refused, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    const std::vector<std::string>& lines = BusMessages::lines;
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    const struct {
        const char* start;
        const char* end; // what the line tells of the outcome, at its end
    } expected[] = {
        {"call Send", from.c_str()},
        {"Send", "answered QList(QVariant(QString, 1\r))"},
        {"call Send", from.c_str()},
        {"Send", "refused: org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind(expected[i].start, 0), 0u);
        EXPECT_NE(lines[i].find(from), std::string::npos);
        EXPECT_NE(lines[i].find(expected[i].end), std::string::npos);
    }
}

} // namespace
