// Who calls the remote: each caller's user asked of the bus once, the calls of a caller that
// left dropped, each caller's share of the waiting places, and orbel.bus telling each call
// with its caller.

#include "ScriptingTest.h"

#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QSlider>

#include <algorithm>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DaemonCalls.h"

namespace {

using namespace scriptingtest;

// orbel.bus's lines, as Qt's message handler gets them, while it lives.
class BusMessages {
public:
    BusMessages() {
        lines.clear();
        previous_ = qInstallMessageHandler(&BusMessages::capture);
        QLoggingCategory::setFilterRules(QStringLiteral("orbel.bus=true"));
    }
    ~BusMessages() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
    }
    BusMessages(const BusMessages&) = delete;
    BusMessages& operator=(const BusMessages&) = delete;

    static inline std::vector<std::string> lines;

private:
    static void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (std::string(context.category) == "orbel.bus") {
            lines.push_back(text.toStdString());
        }
    }
    QtMessageHandler previous_ = nullptr;
};

// A scheduled job beside the script: a program of its own, one dbus-send for each call, each
// waiting for its reply.
class JobCalls {
public:
    JobCalls(const QString& address, int calls) {
        for (int i = 0; i < calls; ++i) {
            const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            pids_.push_back(orbeltest::Spawn(
                {"dbus-send", "--bus=" + address.toStdString(), "--print-reply",
                 "--reply-timeout=60000", "--dest=" + std::string(bus::kService), bus::kPath,
                 std::string(bus::kInterface) + ".Send", "string:VOLM", "string:?"},
                out));
            ::close(out);
        }
    }
    ~JobCalls() {
        for (const pid_t pid : pids_) {
            if (pid > 0 && !statuses_.contains(pid)) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    JobCalls(const JobCalls&) = delete;
    JobCalls& operator=(const JobCalls&) = delete;

    bool started() const {
        return std::none_of(pids_.begin(), pids_.end(), [](pid_t pid) { return pid <= 0; });
    }
    // Whether every call has ended with its reply; false while one is still running.
    bool answered() {
        for (const pid_t pid : pids_) {
            int status = 0;
            if (!statuses_.contains(pid) && ::waitpid(pid, &status, WNOHANG) == pid) {
                statuses_[pid] = status;
            }
        }
        return statuses_.size() == pids_.size();
    }
    bool allSucceeded() const {
        return std::all_of(statuses_.begin(), statuses_.end(), [](const auto& s) {
            return WIFEXITED(s.second) && WEXITSTATUS(s.second) == 0;
        });
    }

private:
    std::vector<pid_t> pids_;
    std::map<pid_t, int> statuses_;
};

struct ShareCase {
    const char* name;
    // A script that opens a connection for each call, as one that starts its bus library
    // afresh does, is still one caller.
    bool connectionPerCall;
};
void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingShare : public ScriptingTest, public ::testing::WithParamInterface<ShareCase> {};

// One caller holds at most 16 places, so that a script in a loop cannot lock out a scheduled job;
// at most 32 calls wait in all, and a call whose caller is still being asked holds its place.
TEST_P(ScriptingShare, AtMostSixteenCallsOfACallerAndThirtyTwoInAllWait) {
    const ShareCase& c = GetParam();
    tvsim::Options o = defaultOptions();
    o.replyDelay = 3000ms;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\n"));
    Caller& first = newCaller();
    const QDBusPendingCall running = first.call(QStringLiteral("Send"), {"POWR", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    BusMessages log;
    std::vector<std::string> script = {first.uniqueName().toStdString()};
    auto scriptCaller = [&]() -> Caller& {
        if (!c.connectionPerCall) {
            return first;
        }
        Caller& next = newCaller();
        script.push_back(next.uniqueName().toStdString());
        return next;
    };
    std::vector<QDBusPendingCall> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(scriptCaller().call(QStringLiteral("Send"), {"VOLM", "?"}));
    }
    const QDBusPendingCall scriptRefused =
        scriptCaller().call(QStringLiteral("Press"), {"Button4"});
    EXPECT_EQ(errorOf(scriptRefused), QDBusError::errorString(QDBusError::LimitsExceeded));
    EXPECT_TRUE(scriptRefused.error().message().contains(
        QStringLiteral("この呼び出し元の呼び出しが 16 件")))
        << scriptRefused.error().message().toStdString();

    JobCalls job(busAddress(), 16);
    ASSERT_TRUE(job.started()) << "dbus-send cannot be started";
    // The service tells each call it takes in; the job's are those of no connection of the script.
    const auto jobCallsTaken = [&] {
        return std::count_if(
            BusMessages::lines.begin(), BusMessages::lines.end(), [&](const std::string& line) {
                return line.starts_with("call ") &&
                       std::none_of(script.begin(), script.end(), [&](const std::string& name) {
                           return line.ends_with("from " + name);
                       });
            });
    };
    ASSERT_TRUE(pumpUntil([&] { return jobCallsTaken() == 16; }, kWait))
        << "the job's 16 calls were not all taken in: " << jobCallsTaken();
    const QDBusPendingCall refused = newCaller().call(QStringLiteral("Press"), {"Button4"});
    EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::LimitsExceeded));
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("呼び出しが 32 件")))
        << refused.error().message().toStdString();

    EXPECT_FALSE(running.isFinished()) << "the queue drained before the test was done";
    setFaults([](tvsim::Options&) {});
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    for (const QDBusPendingCall& call : waiting) {
        EXPECT_EQ(textOf(call), QStringLiteral("20\r"));
    }
    ASSERT_TRUE(pumpUntil([&] { return job.answered(); }, kWait)) << "the job's calls never ended";
    EXPECT_TRUE(job.allSucceeded());
    const std::vector<std::string> frames = sim().frames();
    EXPECT_EQ(frames.size(), 33u);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "MUTE0   \r"), 0);
    // Room again once the queue has drained.
    EXPECT_EQ(textOf(scriptCaller().call(QStringLiteral("Press"), {"Button4"})),
              QStringLiteral("OK\r"));
}

INSTANTIATE_TEST_SUITE_P(Callers, ScriptingShare,
                         ::testing::Values(ShareCase{"OneConnection", false},
                                           ShareCase{"NewConnectionPerCall", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(asked,
              (std::vector<std::string>{"GetConnectionCredentials", "GetConnectionCredentials"}));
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

// orbel.bus tells each call with its caller and how it was answered, the refused ones too.
TEST_F(ScriptingTest, BusCategoryTellsCallsTheirCallerAndOutcome) {
    openPort();
    Caller& script = newCaller();
    const std::string from = "from " + script.uniqueName().toStdString();
    QString answered;
    QString refused;
    {
        BusMessages log;
        answered = textOf(script.call(QStringLiteral("Send"), {"POWR", "?"}));
        refused = errorOf(script.call(QStringLiteral("Send"), {"POWR", "?\r"}));
    }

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
