// The session-bus remote with real callers on a private bus, the panel on the offscreen
// platform and the simulated television on a pseudo-terminal.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Exception.h"
#include "PanelTvTest.h"
#include "ScriptingService.h"
#include "SessionBus.h"
#include "SessionBusFixture.h"
#include "Unit1Remote.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

namespace {

// The text a caller gets in place of a reply when the television stays silent until the time-out.
const QString kResponseError = QStringLiteral("レスポンス異常");
// The reply to a Press that went no further than filling in the manual panel, so that a script can
// tell it from a command that was sent.
const QString kFilled = QString::fromUtf8(bus::kManualPanelFilled);
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Keeps every PropertiesChanged signal of the remote, as a caller sees it.
class ChangeRecorder : public QObject {
    Q_OBJECT
public:
    // One entry a signal, oldest first. A signal may carry several properties, so a test looks a
    // name up through last() or counts the entries that contain it.
    std::vector<QVariantMap> changes;
    // The last value announced for a property.
    QVariant last(const QString& name) const {
        // The search runs from the newest signal backwards, since an older one may still hold an
        // earlier value of the same property.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->contains(name)) {
                return it->value(name);
            }
        }
        // An invalid QVariant means that the property was not announced yet. Tests wait on
        // isValid() for this, because 0 or an empty text can be a real value.
        return QVariant();
    }

public Q_SLOTS:
    void changed(const QString& interface, const QVariantMap& values, const QStringList&) {
        // The signal belongs to the standard properties interface and names in its first argument
        // the interface whose values changed, so others on the same object have to be filtered out
        // here.
        if (interface == QString::fromLatin1(bus::kInterface)) {
            changes.push_back(values);
        }
    }
};

// The program's Exchanged signals, each as "code parameter|reply|outcome".
class ExchangeRecorder : public QObject {
    Q_OBJECT
public:
    // Both lists grow together in exchanged(), so the same index in each means the same exchange.
    std::vector<std::string> exchanges;
    std::vector<uint> durations;

public Q_SLOTS:
    void exchanged(const QString& code, const QString& parameter, const QString& reply,
                   const QString& outcome, uint durationMs) {
        // The bars keep empty fields visible: a query of the volume that got no answer reads "VOLM
        // ?||レスポンス異常", with nothing between the two bars.
        exchanges.push_back(
            (code + u' ' + parameter + u'|' + reply + u'|' + outcome).toStdString());
        durations.push_back(durationMs);
    }
};

// What one connection asks of the bus daemon, as dbus-monitor sees it: one line a call.
class DaemonCalls {
public:
    // Starts dbus-monitor with its output on a pipe. A failure of the pipe or of the start leaves
    // pid_ at -1, which running() reports; a test has to ask that before it trusts an empty list.
    DaemonCalls(const QString& address, const QString& from) {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the child. The copy that becomes its standard
        // output below does not inherit the flag and stays open.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        // The match rule lets through method calls to the daemon itself that come from the one
        // connection given, so calls of the test's own callers do not appear.
        std::vector<std::string> args = {
            "dbus-monitor", "--address", address.toStdString(), "--monitor",
            "type='method_call',destination='org.freedesktop.DBus',sender='" + from.toStdString() +
                "'"};
        // These pointers lead into the strings of args, which must stay alive and unchanged until
        // the process has been started.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawnp returns an error number rather than setting errno, and may leave pid_ with
        // any value when it fails; -1 keeps the destructor from signalling a strange process.
        if (::posix_spawnp(&pid_, "dbus-monitor", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The read end is made non-blocking, so members() returns with what has arrived instead of
        // stopping the thread that also runs the service.
        out_ = out[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    // The monitor runs until it is told to stop. Waiting for it after the signal keeps a finished
    // process from being left behind for the rest of the test run.
    ~DaemonCalls() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    // A copy would stop the same process and close the same descriptor a second time.
    DaemonCalls(const DaemonCalls&) = delete;
    DaemonCalls& operator=(const DaemonCalls&) = delete;

    bool running() const { return pid_ > 0; }
    // The members of the calls seen so far, in order: whole "method call" lines only, not the
    // signals the daemon sends the monitor itself (NameLost, at a moment of its choosing), nor a
    // line still being written.
    std::vector<std::string> members() {
        // Each call appends the new output to text_ and then reads the whole text again, so the
        // result always starts at the first call seen. That lets a test remember an earlier size
        // and look at what came after it.
        char buffer[4096];
        ssize_t n;
        // With the pipe empty, read gives -1, and at the end of the output 0; both end the loop.
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0) {
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<std::string> found;
        // A last piece without its line break fails the loop's condition and stays in text_, to be
        // completed by a later read.
        for (std::size_t line = 0, end; (end = text_.find('\n', line)) != std::string::npos;
             line = end + 1) {
            const std::string_view text(text_.data() + line, end - line);
            const std::size_t at = text.find("member=");
            if (text.starts_with("method call ") && at != std::string_view::npos) {
                // Seven is the length of "member=". When no space follows the name, find gives
                // npos and the count becomes huge, which substr cuts down to the end of the line.
                found.emplace_back(text.substr(at + 7, text.find(' ', at) - at - 7));
            }
        }
        return found;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Everything read so far, never shortened, since members() counts from its beginning.
    std::string text_;
};

// One caller: a connection of its own to the bus, hence its own unique name.
class Caller {
public:
    // QtDBus hands out an already open connection when the name is known to it. Two callers with
    // the same name would therefore share one connection and one unique name on the bus.
    Caller(const QString& address, const QString& name)
        : name_(name), connection_(QDBusConnection::connectToBus(address, name)) {}
    // After leave() the name is no longer registered, and this second disconnect finds nothing to
    // do.
    ~Caller() { QDBusConnection::disconnectFromBus(name_); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool connected() const { return connection_.isConnected(); }
    QString uniqueName() const { return connection_.baseService(); }
    // Leaves the bus, as a script that is stopped does.
    void leave() {
        // The connection stays open while an object refers to it.
        connection_ = QDBusConnection(QStringLiteral("none"));
        QDBusConnection::disconnectFromBus(name_);
    }

    // The call has to be asynchronous: service and caller live in the same thread, so a blocking
    // wait would keep the service from ever answering. The 60 s exceed QtDBus's usual 25 s, for
    // calls that wait behind many others.
    QDBusPendingCall call(const QString& method, const QVariantList& args = {},
                          const QString& interface = QString::fromLatin1(bus::kInterface)) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath), interface, method);
        message.setArguments(args);
        return connection_.asyncCall(message, 60000);
    }
    // A read of a property goes through the standard Get method. Tests use its answer as a sign of
    // life, since it comes while exchanges are still waiting.
    QDBusPendingCall property(const QString& name) {
        return call(QStringLiteral("Get"), {QString::fromLatin1(bus::kInterface), name},
                    kProperties);
    }
    // SLOT() names the slot as text, which is compared at run time: a change of changed()'s
    // parameters has to be repeated here, or no signal arrives.
    void watch(ChangeRecorder* recorder) {
        connection_.connect(QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
                            kProperties, QStringLiteral("PropertiesChanged"), recorder,
                            SLOT(changed(QString, QVariantMap, QStringList)));
    }

    // The result tells whether the connection was made, so that a test can stop at once rather
    // than wait for signals that cannot come. The last type is uint, as the signal's duration is.
    bool watch(ExchangeRecorder* recorder) {
        return connection_.connect(
            QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
            QString::fromLatin1(bus::kInterface), QStringLiteral("Exchanged"), recorder,
            SLOT(exchanged(QString, QString, QString, QString, uint)));
    }

private:
    // Kept because QtDBus closes a connection by its name, not through the object.
    QString name_;
    QDBusConnection connection_;
};

// Puts the service on a bus of its own, in front of the real panel and the simulated television.
// Service, panel and callers share the test's thread, so nothing is answered until a helper such
// as textOf() runs the event loop.
class ScriptingTest : public PanelTvTest {
protected:
    void SetUp() override {
        PanelTvTest::SetUp();
        // The bus lives in the runtime folder of the temporary home that the base class has set
        // up, hence the base's SetUp() first.
        bus_ = std::make_unique<orbeltest::PrivateSessionBus>(
            QString::fromStdString(home().runtimeDir().string()));
        // A machine on which no bus can be started skips these tests. TearDown() runs all the same
        // then, with service_ still empty.
        if (!bus_->running()) {
            GTEST_SKIP() << bus_->error();
        }
        QString error;
        // The service has a named connection apart from those of the callers, so its calls to the
        // daemon can be told from theirs by the unique name.
        const QDBusConnection server = bus::ConnectSessionBus(kServer, &error);
        ASSERT_TRUE(server.isConnected()) << error.toStdString();
        service_ = std::make_unique<ScriptingService>(new Unit1Remote(form()), form().Exchange);
        ASSERT_TRUE(service_->Publish(server, &error)) << error.toStdString();
    }
    // Takes things down in the reverse order: the callers leave, the service goes while its
    // connection is still open, then the connection, then the bus. The panel comes last because
    // the service works on it.
    void TearDown() override {
        callers_.clear();
        service_.reset();
        QDBusConnection::disconnectFromBus(kServer);
        bus_.reset();
        PanelTvTest::TearDown();
    }

    QString serverName() const { return QDBusConnection(kServer).baseService(); }
    // Has the service's connection ask the daemon something of its own.
    void serverAsksOwnerOf(const QString& name) {
        // Reaches the daemon as a GetNameOwner call whether or not anyone owns the name, which
        // makes it a recognisable mark in the list of DaemonCalls.
        QDBusConnection(kServer).interface()->serviceOwner(name);
    }
    const QString& busAddress() const { return bus_->address(); }

    // Gives the same connection at each use, which is what keeps successive calls in order on the
    // bus. If a test has used newCaller() before, the first of those is the one returned.
    Caller& caller() {
        if (callers_.empty()) {
            return newCaller();
        }
        return *callers_.front();
    }
    Caller& newCaller() {
        // The name comes from the number of callers made so far: caller0, caller1 and so on. It
        // stays unique because the list shrinks at no point before TearDown().
        callers_.push_back(std::make_unique<Caller>(
            bus_->address(), QStringLiteral("caller%1").arg(callers_.size())));
        EXPECT_TRUE(callers_.back()->connected());
        // The reference stays good when the list grows, since the list holds pointers and the
        // callers themselves do not move.
        return *callers_.back();
    }

    // Waits for the call's reply and gives its text; fails the test on an error.
    QString textOf(const QDBusPendingCall& call) {
        // pumpUntil runs the event loop, in which the service takes the call, works on it and
        // sends the reply awaited here.
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        // The typed reply also checks the signature: an answer that is not a single string counts
        // as an error, not as an empty text.
        QDBusPendingReply<QString> reply = call;
        EXPECT_FALSE(reply.isError())
            << reply.error().name().toStdString() << ": " << reply.error().message().toStdString();
        return reply.value();
    }
    // Waits for the call's reply and gives its error's name, empty when it succeeded.
    QString errorOf(const QDBusPendingCall& call) {
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        // An empty name stands for success, so tests compare with QString() where a call must be
        // accepted.
        return call.isError() ? call.error().name() : QString();
    }
    // Answered behind the caller's calls before it (the bus may first be asked who the caller
    // is): once it is, those are in the queue, or answered.
    void behindItsCalls(Caller& calls) {
        // 61 lies one above the highest volume, so the call is refused on arrival without taking a
        // place in the queue. As one connection's messages stay in order, its refusal proves that
        // the earlier ones have been taken in.
        EXPECT_EQ(errorOf(calls.call(QStringLiteral("SetVolume"), {61})),
                  QDBusError::errorString(QDBusError::InvalidArgs));
    }
    QVariant propertyOf(const QString& name) {
        const QDBusPendingCall call = caller().property(name);
        EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }, kWait));
        QDBusPendingReply<QDBusVariant> reply = call;
        EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
        // Get returns its value wrapped in a variant, so there are two layers to open: the reply's
        // QDBusVariant, then the value inside.
        return reply.value().variant();
    }

    // Shows the panel as the program does at start, and waits for its start-up queries, which
    // also arm the volume slider.
    void showPanel(const QString& settings = QString::fromLatin1(kShortTimeout)) {
        // The settings must be on disk before the panel is shown, because it reads them during its
        // start.
        writeSettings(settings);
        form().show();
        // The two frames are the start-up's queries of power and volume. Once they are through,
        // the list is emptied, so a test finds just the frames it caused itself.
        ASSERT_TRUE(
            pumpUntil([&] { return form().isEnabled() && sim().frames().size() >= 2; }, kWait));
        sim().clearFrames();
    }

    QString send(const char* code, const char* parameter) {
        // UTF-8, as the cases hold Japanese parameters too.
        return textOf(caller().call(QStringLiteral("Send"),
                                    {QString::fromUtf8(code), QString::fromUtf8(parameter)}));
    }

private:
    // QtDBus looks the connection up by this name, so SetUp(), TearDown() and the helpers that
    // speak for the service must use the same one.
    static inline const QString kServer = QStringLiteral("orbel-test-server");
    std::unique_ptr<orbeltest::PrivateSessionBus> bus_;
    std::unique_ptr<ScriptingService> service_;
    std::vector<std::unique_ptr<Caller>> callers_;
};

// One Send with the television's behaviour during it, the exact bytes expected on the line and the
// text the caller gets back.
struct SendCase {
    const char* name;
    // A plain function pointer, which the lambdas of the table can turn into because they capture
    // nothing. It changes the default options before the television starts.
    void (*faults)(tvsim::Options&);
    const char* code;
    const char* parameter;
    const char* frame;
    QString reply;
};
// GoogleTest finds this function through the type's namespace and prints the name. Without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingSend : public ScriptingTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ScriptingSend, MakesTheManualPanelsExchangeAndRepliesWithItsOutcome) {
    const SendCase& c = GetParam();
    tvsim::Options o = defaultOptions();
    c.faults(o);
    startSim(o);
    openPort();

    // The caller and the panel's Result label must show the same outcome, the time-out's text
    // included.
    EXPECT_EQ(send(c.code, c.parameter), c.reply);
    EXPECT_EQ(form().Result->text(), c.reply);
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    // Comparing the whole list also catches a repeated or additional frame.
    EXPECT_EQ(sim().frames(), std::vector<std::string>{c.frame});
    EXPECT_TRUE(form().isEnabled());
}

// A frame has a code of four places and a parameter of four, both filled up with spaces, then a
// carriage return: "iav" without a parameter becomes "IAV" and five spaces. The two characters
// "テス" take four bytes in CP932 and fill their field exactly.
INSTANTIATE_TEST_SUITE_P(
    Replies, ScriptingSend,
    ::testing::Values(SendCase{"LowerCaseQuery", [](tvsim::Options&) {}, "powr", "?", "POWR?   \r",
                               QStringLiteral("1\r")},
                      SendCase{"FourCharacterParameter", [](tvsim::Options&) {}, "VOLM", "0025",
                               "VOLM0025\r", QStringLiteral("OK\r")},
                      SendCase{"ShortCodeNoParameter", [](tvsim::Options&) {}, "iav", "",
                               "IAV     \r", QStringLiteral("ERR\r")},
                      SendCase{"FourByteCp932Parameter", [](tvsim::Options&) {}, "TEST", "テス",
                               "TEST\x83\x65\x83\x58\r", QStringLiteral("ERR\r")},
                      SendCase{"SilentTelevision", [](tvsim::Options& o) { o.silent = true; },
                               "POWR", "?", "POWR?   \r", kResponseError}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedSendCase {
    const char* name;
    QString code;
    QString parameter;
};
void PrintTo(const MalformedSendCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingMalformedSend : public ScriptingTest,
                               public ::testing::WithParamInterface<MalformedSendCase> {};

// The refused call must leave no trace on the line, which an empty list alone could not show, as a
// late frame might still come. The valid query sent afterwards settles it.
TEST_P(ScriptingMalformedSend, IsRefusedWithNothingOnTheLine) {
    const MalformedSendCase& c = GetParam();
    openPort();

    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Send"), {c.code, c.parameter})),
              QDBusError::errorString(QDBusError::InvalidArgs));
    // A good call behind it shows the line carried nothing before it.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// The limits are counted in bytes as sent: "テスト" has three characters but six CP932 bytes, two too
// many. The others fail on a control character, on a character the encoding lacks, or on one place
// more than four.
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

struct PressCase {
    const char* name;
    const char* key;
    // The state of the panel's BtnSel box, set before the press. When it is checked, keys fill in
    // the manual panel instead of sending.
    bool btnSel;
    // Every frame of the key in order; empty where the key sends nothing.
    std::vector<std::string> frames;
    QString reply;          // the outcome of the key's last exchange
    const char* bpart = ""; // what it left in the manual panel's parameter
};
void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingPress : public ScriptingTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(ScriptingPress, RunsTheKeyAsAClickAndRepliesWhenItsLastExchangeEnded) {
    const PressCase& c = GetParam();
    // CH1 has a number for two bands, of which the DN entry applies here and gives "CTBD011 ". CH2
    // has none, which the cases about an undefined channel need.
    openPort(QStringLiteral("[CHNUMBER]\r\nCH1DN=011\r\nCH1BN=101\r\n[COMM]\r\nPORT=1\r\n"
                            "TIMEOUT=-5\r\n"));
    form().BtnSel->setChecked(c.btnSel);

    // A key may make several exchanges, but the caller gets one reply, that of the last. Power
    // asks first, hears "1\r", sends POWR0 and replies with the "OK\r" of that second exchange.
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {QString::fromLatin1(c.key)})),
              c.reply);
    // Every frame of the key went out before the reply.
    EXPECT_EQ(sim().frames(), c.frames);
    EXPECT_EQ(form().Bpart->text(), QString::fromUtf8(c.bpart));
    EXPECT_TRUE(form().isEnabled());
}

// Band keys send nothing and reply with an empty text, whether BtnSel is checked or not. With
// BtnSel checked, Power still asks for the state, since it must know whether 0 or 1 belongs in the
// parameter.
INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptingPress,
    ::testing::Values(
        PressCase{"Power", "Power", false, {"POWR?   \r", "POWR0   \r"}, QStringLiteral("OK\r")},
        PressCase{"InputThenVolumeQuery",
                  "ModeIN3",
                  false,
                  {"IAVD3   \r", "VOLM?   \r"},
                  QStringLiteral("20\r")},
        PressCase{"Function", "Button8", false, {"ACSU0   \r"}, QStringLiteral("OK\r")},
        PressCase{"OffTimer", "Button10", false, {"OFTM1   \r"}, QStringLiteral("OK\r")},
        PressCase{"Mute", "Button4", false, {"MUTE0   \r"}, QStringLiteral("OK\r")},
        PressCase{"ChannelDown", "Button12", false, {"CHDW-   \r"}, QStringLiteral("OK\r")},
        PressCase{"Channel", "CH1", false, {"CTBD011 \r"}, QStringLiteral("OK\r")},
        PressCase{
            "UndefinedChannel", "CH2", false, {}, QStringLiteral("チャンネル番号未定義です.")},
        PressCase{"Band", "CS", false, {}, QString()},
        // A script learns that nothing was sent, the power key's query aside.
        PressCase{"ButtonsOnlyFillTheManualPanel", "ModeIN1", true, {}, kFilled, "1"},
        PressCase{"PowerQueriesEvenThen", "Power", true, {"POWR?   \r"}, kFilled, "0"},
        PressCase{"UndefinedChannelFillsNothing",
                  "CH2",
                  true,
                  {},
                  QStringLiteral("チャンネル番号未定義です.")},
        PressCase{"BandHasNoSuchBranch", "BS", true, {}, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// After BS the same key takes its number from CH1BN: 101 goes out behind the code CBSD, where the
// DN entry would have sent CTBD011. The list holds one frame, so the band key itself sent nothing.
TEST_F(ScriptingTest, PressOfABandSwitchesTheChannelKeys) {
    openPort(QStringLiteral("[CHNUMBER]\r\nCH1DN=011\r\nCH1BN=101\r\n[COMM]\r\nPORT=1\r\n"
                            "TIMEOUT=-5\r\n"));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"BS"})), QString());
    EXPECT_EQ(propertyOf(QStringLiteral("Band")).toString(), QStringLiteral("BS"));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"CH1"})), QStringLiteral("OK\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"CBSD101 \r"});
}

struct RefusedCase {
    const char* name;
    const char* method;
    QVariantList arguments;
    // A part of the message is enough, as the test looks for it anywhere in the text.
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
    // One second of delay stays below the 3 s allowed for the first byte, so the first call
    // succeeds and yet runs long enough for the refusal to overtake it.
    o.replyDelay = 1000ms;
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    const QDBusPendingCall running = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    // A frame on the line proves that the first call is running and not just on its way to the
    // service.
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));

    // From a second caller, so the answer does not depend on the order within one connection.
    const QDBusPendingCall refused = newCaller().call(QString::fromLatin1(c.method), c.arguments);
    EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::InvalidArgs));
    EXPECT_TRUE(refused.error().message().contains(QString::fromUtf8(c.why)))
        << refused.error().message().toStdString();
    // This is the point of the test: the refusal is there and the exchange ahead of it has not
    // ended. Checked any later, it would prove nothing.
    EXPECT_FALSE(running.isFinished());
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

// Exactly as long as allowed, so it is refused for being unknown. One more A is refused for its
// length, with the other message.
const QString kLongest = QString(16, u'A');

// Button5, Button2 and Button13 get the same answer as a name that does not exist. 1 << 20 makes a
// text of 1,048,576 characters, which the length check has to turn away.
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

TEST_F(ScriptingTest, CallsKeepTheirOrderAndAPressNeverRunsInsideAnotherWait) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 300ms;
    startSim(o);
    openPort();
    // One connection, so that the bus keeps the order in which the calls are made.
    Caller& calls = caller();
    // The four calls are sent without waiting for an answer, so the last three arrive while the
    // first exchange is under way and have to queue.
    const QDBusPendingCall power = calls.call(QStringLiteral("Send"), {"POWR", "?"});
    const QDBusPendingCall input = calls.call(QStringLiteral("Press"), {"ModeTV"});
    const QDBusPendingCall mute = calls.call(QStringLiteral("Send"), {"MUTE", "0"});
    const QDBusPendingCall band = calls.call(QStringLiteral("Press"), {"BS"});

    EXPECT_EQ(textOf(power), QStringLiteral("1\r"));
    EXPECT_EQ(textOf(input), QStringLiteral("20\r"));
    EXPECT_EQ(textOf(mute), QStringLiteral("OK\r"));
    EXPECT_EQ(textOf(band), QString());
    // The press waited for the send before it; the send after it waited for both its exchanges.
    EXPECT_EQ(sim().frames(),
              (std::vector<std::string>{"POWR?   \r", "ITVD-   \r", "VOLM?   \r", "MUTE0   \r"}));
    // The band key sends no frame, so the panel's own button shows that its turn came too.
    EXPECT_TRUE(form().BS->isChecked());
}

TEST_F(ScriptingTest, SetVolumeAndShowTakeTheirTurnsInTheOrderOfCalls) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 200ms;
    startSim(o);
    // Not openPort(): the slider must have been armed by the start-up's volume query, or SetVolume
    // would send no frame here.
    showPanel();
    Caller& calls = caller();
    std::vector<QString> answered;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    auto call = [&](const QString& name, const QString& method, const QVariantList& args) {
        watchers.push_back(
            std::make_unique<QDBusPendingCallWatcher>(calls.call(method, args), nullptr));
        // The name is copied into the lambda because the parameter is gone by the time the answer
        // comes. The list is held by reference and outlives the watchers' signals, which arrive in
        // the wait below.
        QObject::connect(watchers.back().get(), &QDBusPendingCallWatcher::finished,
                         [&answered, name] { answered.push_back(name); });
    };
    call(QStringLiteral("power"), QStringLiteral("Send"), {"POWR", "?"});
    call(QStringLiteral("show"), QStringLiteral("Show"), {});
    call(QStringLiteral("volume"), QStringLiteral("SetVolume"), {25});
    call(QStringLiteral("mute"), QStringLiteral("Send"), {"MUTE", "0"});

    ASSERT_TRUE(pumpUntil([&] { return answered.size() == 4; }, kWait));
    // Show and SetVolume return no text, so success is checked here for all four alike.
    for (const auto& watcher : watchers) {
        EXPECT_FALSE(watcher->isError()) << watcher->error().message().toStdString();
    }
    EXPECT_EQ(answered, (std::vector<QString>{QStringLiteral("power"), QStringLiteral("show"),
                                              QStringLiteral("volume"), QStringLiteral("mute")}));
    // VOLM0025 goes out before MUTE0 although the slider sends its command after a delay:
    // SetVolume keeps its turn until that command is through.
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM0025\r", "MUTE0   \r"}));
}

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
    // The call already running takes none of the 16 places. The caller has 17 calls open after
    // this loop, and the next one is the first to be refused.
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(flood.call(QStringLiteral("Send"), {"VOLM", "?"}));
    }
    const QDBusPendingCall floodRefused = flood.call(QStringLiteral("Press"), {"Button4"});
    EXPECT_EQ(errorOf(floodRefused), QDBusError::errorString(QDBusError::LimitsExceeded));
    EXPECT_TRUE(floodRefused.error().message().contains(QStringLiteral("of this caller")));

    // A second caller still finds 16 free places, whatever the first one does, and fills the queue
    // to 32.
    Caller& job = newCaller();
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(job.call(QStringLiteral("Send"), {"VOLM", "?"}));
    }
    // Two connections have no order between them, so the job's calls must be known to be in the
    // queue before another caller tries to get in.
    behindItsCalls(job);
    // The new caller holds no place at all and the job holds its full 16, yet both are told of the
    // 32: with the queue full, that limit is the one reported.
    for (Caller* caller : {&newCaller(), &job}) {
        const QDBusPendingCall refused = caller->call(QStringLiteral("Press"), {"Button4"});
        EXPECT_EQ(errorOf(refused), QDBusError::errorString(QDBusError::LimitsExceeded));
        EXPECT_TRUE(refused.error().message().contains(QStringLiteral("32 calls")));
    }

    // Had the first exchange ended by now, places would have come free and the refusals above
    // would have been chance.
    EXPECT_FALSE(running.isFinished());
    setFaults([](tvsim::Options&) {});
    EXPECT_EQ(textOf(running), QStringLiteral("1\r"));
    for (const QDBusPendingCall& call : waiting) {
        EXPECT_EQ(textOf(call), QStringLiteral("20\r"));
    }
    const std::vector<std::string> frames = sim().frames();
    // One running call and twice 16 waiting ones make 33 frames.
    EXPECT_EQ(frames.size(), 33u);
    // Button4 would have sent this frame, so none of the refused presses was carried out late.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "MUTE0   \r"), 0);
    // Room again once the queue has drained.
    EXPECT_EQ(textOf(flood.call(QStringLiteral("Press"), {"Button4"})), QStringLiteral("OK\r"));
}

// One call that arrives before the panel is ready, either during the first run's settings dialog
// or between the start-up's two queries.
struct EarlyCase {
    const char* name;
    bool firstRun; // comes during the settings dialog of a first run; otherwise during "POWR ?"
    const char* method;
    QVariantList arguments;
    std::vector<std::string> frames; // what goes out after the start-up's two queries
};
void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingEarly : public ScriptingTest, public ::testing::WithParamInterface<EarlyCase> {};

// The remote is on the bus before the port is open: a call that comes during the start-up has
// its turn once the start-up's queries have ended, and not before.
TEST_P(ScriptingEarly, WaitsUntilTheStartUpsQueriesHaveEnded) {
    const EarlyCase& c = GetParam();
    tvsim::Options o = defaultOptions();
    o.replyDelay = 300ms;
    startSim(o);
    std::vector<std::string> events;
    // The signal and the answer write into one list, so their order can be compared afterwards
    // without any clock.
    QObject::connect(&form(), &TForm1::StartupEnded, [&] { events.push_back("start-up ended"); });
    Caller& calls = caller();
    std::unique_ptr<QDBusPendingCallWatcher> watcher;
    auto call = [&] {
        watcher = std::make_unique<QDBusPendingCallWatcher>(
            calls.call(QString::fromLatin1(c.method), c.arguments), nullptr);
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished,
                         [&] { events.push_back("answered"); });
        // Runs the event loop until the service has taken the call in, so it really waits there
        // during the start-up instead of arriving after it.
        behindItsCalls(calls);
    };
    BoxAnswerer firstRunMessage;
    std::unique_ptr<paneltest::DialogDriver> driver;
    QTimer duringPowerQuery;
    if (c.firstRun) {
        dialog(); // no settings file yet
        driver = std::make_unique<paneltest::DialogDriver>([&](TForm2& d) {
            call();
            // The call must not bring up the panel's window while the dialog is open, Show
            // included. There may be no window handle yet at this point, hence the check for null.
            EXPECT_FALSE(form().windowHandle() != nullptr && form().windowHandle()->isVisible());
            d.OK->click(); // the defaults name COM1, where the television is
        });
    } else {
        writeSettings(QString::fromLatin1(kShortTimeout));
        QObject::connect(&duringPowerQuery, &QTimer::timeout, [&] {
            // Exactly one frame means that the power query is out and the volume query is not. The
            // delay of 300 ms keeps this moment open for many ticks of the 10 ms timer.
            if (sim().frames().size() == 1) {
                // The timer stops first because call() runs the event loop, in which another tick
                // would make the call a second time.
                duringPowerQuery.stop();
                call();
            }
        });
        duringPowerQuery.start(10);
    }
    form().show();

    ASSERT_NE(watcher, nullptr) << "the call was never made";
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 2; }, kWait));
    EXPECT_FALSE(watcher->isError()) << watcher->error().message().toStdString();
    // An answer ahead of the signal would show here as the opposite order.
    EXPECT_EQ(events, (std::vector<std::string>{"start-up ended", "answered"}));
    std::vector<std::string> frames = {"POWR?   \r", "VOLM?   \r"};
    frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(sim().frames(), frames);
    EXPECT_TRUE(form().isVisible());
    // The start-up's volume query sets the slider as well. The requested 25 must be what remains,
    // on the slider and in the television.
    if (QString::fromLatin1(c.method) == u"SetVolume") {
        EXPECT_EQ(form().Volume->value(), c.arguments.front().toInt());
        EXPECT_EQ(sim().state().volume, c.arguments.front().toInt());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScriptingEarly,
    ::testing::Values(
        EarlyCase{"SendDuringTheFirstRunDialog", true, "Send", {"MUTE", "0"}, {"MUTE0   \r"}},
        EarlyCase{"PressDuringTheFirstRunDialog", true, "Press", {"Button4"}, {"MUTE0   \r"}},
        EarlyCase{"ShowDuringTheFirstRunDialog", true, "Show", {}, {}},
        EarlyCase{"SendDuringThePowerQuery", false, "Send", {"MUTE", "0"}, {"MUTE0   \r"}},
        EarlyCase{
            "SetVolumeBeforeTheVolumeQueryAnswered", false, "SetVolume", {25}, {"VOLM0025\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Who a caller is, and whether it is still there, is asked of the bus daemon once for each caller,
// not at every call nor at every turn, so that a busy bus never holds up the panel.
TEST_F(ScriptingTest, TheBusIsAskedOnceForEachCallersUserAndNeverWhetherItIsStillThere) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 300ms;
    startSim(o);
    openPort();
    DaemonCalls daemon(busAddress(), serverName());
    ASSERT_TRUE(daemon.running());
    // The monitor listens once it has seen a call of the service's connection to the daemon;
    // these marks are left out below.
    const std::string mark = "GetNameOwner";
    // The mark is sent again and again because the monitor misses whatever was asked before it
    // began to listen.
    ASSERT_TRUE(pumpUntil(
        [&] {
            serverAsksOwnerOf(QStringLiteral("org.orbel.test.mark"));
            return !daemon.members().empty();
        },
        kWait));
    // The calls seen up to here belong to the preparation and are cut off below.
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
    // Marks of the preparation may still arrive after the count was taken, so those left over are
    // removed by name.
    std::erase(asked, mark);
    // One question for each of the two callers. A repeated one, or one about whether a caller is
    // still there, would make the list longer.
    EXPECT_EQ(asked, (std::vector<std::string>{"GetConnectionUnixUser", "GetConnectionUnixUser"}));
}

TEST_F(ScriptingTest, ACallWhoseCallerLeftBeforeItsTurnIsDropped) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 500ms;
    startSim(o);
    showPanel(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    // Stands in for a real tray, so that minimising hides the panel. A Show that was carried out
    // after all would then be visible.
    form().TrayAvailable = [] { return true; };
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, kWait));
    const QDBusPendingCall power = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    Caller& quitter = newCaller();
    // Each of the four would leave its own trace: the frame MUTE0 for Send and Press, the slider
    // at 35 for SetVolume, and a visible panel for Show.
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
    // The exchange ahead is still running, so none of the four has had its turn when their caller
    // leaves.
    EXPECT_FALSE(power.isFinished());
    quitter.leave();

    EXPECT_EQ(textOf(power), QStringLiteral("1\r"));
    // Behind whatever the calls above would have done.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    // The two queries of the caller that stayed, and nothing between them.
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "POWR?   \r"}));
    EXPECT_NE(form().Volume->value(), 35);
    EXPECT_FALSE(form().isVisible());
}

TEST_F(ScriptingTest, AKeyWhoseHandlerFailsAnswersAtOnceAndItsBoxComesAfter) {
    openPort();
    // The handler fails where any of its steps could: inside the key, on its way to Result.
    const QString undefined = QStringLiteral("チャンネル番号未定義です.");
    // The signal calls the lambda directly, so the exception rises through the handler of the key,
    // as one from its own steps would.
    QObject::connect(&form(), &TForm1::ResultChanged, [&](const QString& text) {
        // Bound to this one text, so that the query at the end, which also changes Result, does
        // not fail.
        if (text == undefined) {
            throw Exception("チャンネル表示に失敗しました");
        }
    });
    BoxAnswerer answerer;
    QDBusPendingCall press = caller().call(QStringLiteral("Press"), {"CH2"});
    bool answeredBeforeBox = false;
    // Runs while the box is still open. If the service answered after the box was closed, the wait
    // would end at 3 s with the press unfinished.
    answerer.onBox = [&](const BoxAnswerer::Box&) {
        answeredBeforeBox = pumpUntil([&] { return press.isFinished(); }, 3000ms);
    };

    EXPECT_EQ(errorOf(press), QString::fromLatin1(bus::kErrorKeyFailed));
    EXPECT_EQ(press.error().message(), QStringLiteral("チャンネル表示に失敗しました"));
    ASSERT_TRUE(pumpUntil([&] { return !answerer.boxes().empty(); }, kWait));
    EXPECT_TRUE(answeredBeforeBox);
    // The box adds a full stop to the exception's text; the error on the bus carries the text
    // without it.
    EXPECT_EQ(answerer.boxes().front().text, QStringLiteral("チャンネル表示に失敗しました."));
    EXPECT_EQ(answerer.boxes().size(), 1u);
    // The next caller is served as ever.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
}

struct VolumeCase {
    const char* name;
    int requested;
    // Null means that the request is refused and nothing goes out.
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
    sim().clearFrames();

    const bool inRange = c.frame != nullptr;
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("SetVolume"), {c.requested})),
              inRange ? QString() : QDBusError::errorString(QDBusError::InvalidArgs));
    // A refused request leaves the 20 that the query above has set; an accepted one shows in the
    // property as soon as the call is answered.
    EXPECT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), inRange ? c.requested : 20);
    if (inRange) {
        ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    }
    pumpFor(600ms); // a second command would have come by now
    EXPECT_EQ(sim().frames(),
              inRange ? std::vector<std::string>{c.frame} : std::vector<std::string>{});
}

// Both ends of the range, 0 and 60, and their neighbours -1 and 61 outside it.
INSTANTIATE_TEST_SUITE_P(Values, ScriptingSetVolume,
                         ::testing::Values(VolumeCase{"InRange", 25, "VOLM0025\r"},
                                           VolumeCase{"Zero", 0, "VOLM0000\r"},
                                           VolumeCase{"Top", 60, "VOLM0060\r"},
                                           VolumeCase{"AboveRefused", 61, nullptr},
                                           VolumeCase{"TypoRefused", 300, nullptr},
                                           VolumeCase{"BelowRefused", -1, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptingTest, PropertiesFollowThePanelAndAnnounceTheirChanges) {
    tvsim::Options o = defaultOptions();
    // Values other than the 1 and 20 the simulated television gives in the other tests, so a
    // default cannot pass for the state that was read.
    o.power = 0;
    o.volume = 33;
    startSim(o);
    openPort();
    ChangeRecorder recorder;
    caller().watch(&recorder);
    // The match rule reaches the bus before the first change.
    EXPECT_EQ(propertyOf(QStringLiteral("Band")).toString(), QStringLiteral("Digital"));

    EXPECT_EQ(send("POWR", "?"), QStringLiteral("0\r"));
    EXPECT_EQ(send("VOLM", "?"), QStringLiteral("33\r"));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"BS"})), QString());

    // Band changes last, and signals of one connection arrive in order: once it is here, the
    // earlier ones are too.
    EXPECT_TRUE(pumpUntil([&] { return recorder.last(QStringLiteral("Band")).isValid(); }, kWait));
    EXPECT_EQ(recorder.last(QStringLiteral("PowerState")).toInt(), 0);
    EXPECT_EQ(recorder.last(QStringLiteral("Volume")).toInt(), 33);
    // The band key makes no exchange, so Result keeps the text of the volume query before it.
    EXPECT_EQ(recorder.last(QStringLiteral("Result")).toString(), QStringLiteral("33\r"));
    EXPECT_EQ(recorder.last(QStringLiteral("Band")).toString(), QStringLiteral("BS"));
    EXPECT_EQ(propertyOf(QStringLiteral("PowerState")).toInt(), 0);
    EXPECT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), 33);
    EXPECT_EQ(propertyOf(QStringLiteral("Band")).toString(), QStringLiteral("BS"));
    EXPECT_EQ(propertyOf(QStringLiteral("Result")).toString(), QStringLiteral("33\r"));
    // A change is announced once, not with every later signal.
    int bandAnnounced = 0;
    for (const QVariantMap& change : recorder.changes) {
        bandAnnounced += change.contains(QStringLiteral("Band")) ? 1 : 0;
    }
    EXPECT_EQ(bandAnnounced, 1);
}

// The line's state as a property, and calls while the line is lost: each ends as a key does,
// at once, with the panel's text.
TEST_F(ScriptingTest, TheLinesStateIsAnnouncedAndCallsWhileLostEndAsAKeyDoes) {
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\n"));
    ChangeRecorder recorder;
    caller().watch(&recorder);
    EXPECT_EQ(propertyOf(QStringLiteral("Line")).toString(), QStringLiteral("open"));

    stopSim();
    // No call is made in between: the loss must be noticed and announced without anyone using the
    // line.
    ASSERT_TRUE(pumpUntil(
        [&] { return recorder.last(QStringLiteral("Line")).toString() == QStringLiteral("lost"); },
        kWait));
    EXPECT_EQ(propertyOf(QStringLiteral("Line")).toString(), QStringLiteral("lost"));
    const QString lost = QStringLiteral("COM1 との接続が切れました.");
    const auto start = std::chrono::steady_clock::now();
    // The lost line is told as an ordinary reply with the panel's text, not as an error of the
    // bus; textOf() would fail the test on an error.
    EXPECT_EQ(send("POWR", "?"), lost);
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"Button4"})), lost);
    // Both calls together stay below 2 s, so neither can have waited for the 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no wait for the 5 s time-out";

    // The new television must be found again by the panel itself, as no call asks for it.
    startSim(defaultOptions());
    EXPECT_TRUE(pumpUntil(
        [&] { return recorder.last(QStringLiteral("Line")).toString() == QStringLiteral("open"); },
        kWait));
}

TEST_F(ScriptingTest, CallersAtOnceEachGetTheirOwnReplyInOrderWithoutBlockingAnyone) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 1000ms; // long beside a call that waits for nothing
    startSim(o);
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s for the first byte
    Caller& first = newCaller();
    Caller& second = newCaller();

    const QDBusPendingCall power = first.call(QStringLiteral("Send"), {"POWR", "?"});
    // Two connections have no order on the bus: the second call comes while the first waits.
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    const QDBusPendingCall volume = second.call(QStringLiteral("Send"), {"VOLM", "?"});
    // The service answers a third caller while both exchanges wait: nobody waits inside a call.
    const QDBusPendingCall band = newCaller().property(QStringLiteral("Band"));
    ASSERT_TRUE(pumpUntil([&] { return band.isFinished(); }, kWait));
    EXPECT_FALSE(power.isFinished());
    EXPECT_FALSE(volume.isFinished());

    EXPECT_EQ(textOf(power), QStringLiteral("1\r"));
    // The first caller has its reply while the second one's exchange still waits.
    EXPECT_FALSE(volume.isFinished());
    EXPECT_EQ(textOf(volume), QStringLiteral("20\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r"}));
    // The slider follows the answer to a query, also when a script has asked.
    EXPECT_EQ(form().Volume->value(), 20);
}

TEST_F(ScriptingTest, PanelsOwnExchangeIsNotHeldByACallerQueuedBehindIt) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 400ms;
    startSim(o);
    openPort();

    // Sent, but not yet seen by the service, since no event loop has run in this thread since. The
    // panel's command below runs one while it waits for its reply.
    const QDBusPendingCall volume = caller().call(QStringLiteral("Send"), {"VOLM", "?"});
    // The caller's message comes in during the panel's wait and queues behind its exchange.
    TForm1Access::SendCommand(form(), QStringLiteral("POWR"), QStringLiteral("?"));
    // The panel has its own outcome while the caller's exchange is still to come, so the queued
    // call neither ran inside the wait nor prolonged it.
    EXPECT_EQ(form().Exchange->TakeLastOutcome(), QStringLiteral("1\r"));
    EXPECT_FALSE(volume.isFinished());
    EXPECT_EQ(textOf(volume), QStringLiteral("20\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r"}));
}

TEST_F(ScriptingTest, CallersWaitingWhenTheProgramClosesGetAnError) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s: still waiting at the close
    form().show();
    sim().clearFrames();
    // A silent television keeps the first call waiting for its time-out, so that the close meets
    // one running call and one queued behind it.
    setFaults([](tvsim::Options& o) { o.silent = true; });
    const QDBusPendingCall running = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    const QDBusPendingCall queued = newCaller().call(QStringLiteral("Send"), {"VOLM", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));

    // Answers Yes to the question that comes up on closing; otherwise nobody would be there to
    // answer it.
    BoxAnswerer yes(QMessageBox::Yes);
    form().close();
    EXPECT_EQ(errorOf(running), QString::fromLatin1(bus::kErrorClosing));
    EXPECT_EQ(errorOf(queued), QString::fromLatin1(bus::kErrorClosing));
    // After the close nothing more goes out.
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Send"), {"POWR", "?"})),
              QString::fromLatin1(bus::kErrorClosing));
    // The one frame is that of the running call. The queued one and the one made after the close
    // sent nothing.
    EXPECT_EQ(sim().frames().size(), 1u);
}

TEST_F(ScriptingTest, ShowBringsThePanelBackFromTheTray) {
    writeSettings(QString::fromLatin1(kShortTimeout));
    // Makes the panel take a tray for granted, so that minimising hides the window and shows the
    // icon, whatever the platform offers.
    form().TrayAvailable = [] { return true; };
    form().show();
    ASSERT_TRUE(pumpUntil([&] { return form().isEnabled(); }, std::chrono::seconds{5}));
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, std::chrono::seconds{5}));
    ASSERT_TRUE(form().TrayIcon1->isVisible());
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Show"))), QString());
    EXPECT_TRUE(form().isVisible());
    // The way back has three parts: the window shown, the icon gone and the minimised state ended.
    EXPECT_FALSE(form().TrayIcon1->isVisible());
    EXPECT_FALSE(form().isMinimized());
}

// Every exchange is announced, whoever started it: a key, a tray item, a script's call.
TEST_F(ScriptingTest, EveryExchangeIsAnnouncedInOrderWhoeverStartedIt) {
    openPort();
    ExchangeRecorder recorder;
    ASSERT_TRUE(newCaller().watch(&recorder));
    auto* trayItem = form().findChild<QAction*>(QStringLiteral("IN3"));
    ASSERT_NE(trayItem, nullptr);

    form().Button4->click();
    // The tray's items, as the panel's keys, wait while an exchange runs.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.exchanges.empty(); }, kWait));
    trayItem->trigger();
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    // The signal and the reply to Send are separate messages, and the recorder may get the last
    // signal after the reply, hence the wait for a count.
    ASSERT_TRUE(pumpUntil([&] { return recorder.exchanges.size() >= 4; }, kWait));
    // Four entries from three starts: the tray item makes two exchanges, the input and then the
    // volume query.
    EXPECT_EQ(recorder.exchanges, (std::vector<std::string>{"MUTE 0|OK\r|OK\r", "IAVD 3|OK\r|OK\r",
                                                            "VOLM ?|20\r|20\r", "POWR ?|1\r|1\r"}));
    // A time-out has no reply, and lasted at least the half second the settings allow.
    setFaults([](tvsim::Options& o) { o.silent = true; });
    EXPECT_EQ(send("VOLM", "?"), QStringLiteral("レスポンス異常"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.exchanges.size() >= 5; }, kWait));
    EXPECT_EQ(recorder.exchanges.back(), "VOLM ?||レスポンス異常");
    EXPECT_GE(recorder.durations.back(), 500u);
}

// orbel.bus's lines, as Qt's message handler gets them.
struct BusMessages {
    // Static, because Qt's message handler is a plain function and has no object to keep its lines
    // in.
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
    // The unique name is given by the bus at each run, so the expected text has to be built from
    // the connection.
    const std::string from = "from " + script.uniqueName().toStdString();
    const QtMessageHandler previous = qInstallMessageHandler(&BusMessages::capture);
    QLoggingCategory::setFilterRules(QStringLiteral("orbel.bus=true"));
    BusMessages::lines.clear();
    const QString answered = textOf(script.call(QStringLiteral("Send"), {"POWR", "?"}));
    const QString refused = errorOf(script.call(QStringLiteral("Send"), {"POWR", "?\r"}));
    // Filter and handler are put back before the first check, so that a failure below cannot leave
    // them in place for later tests.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    EXPECT_EQ(answered, QStringLiteral("1\r"));
    EXPECT_EQ(refused, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    const std::vector<std::string>& lines = BusMessages::lines;
    // Two lines for each of the two calls, one when it comes and one when it is answered. The loop
    // below indexes the table by line, so another count must end the test here.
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
        // A search backwards from position 0 can match nowhere but at the start, which tells the
        // line "Send" from the line "call Send".
        EXPECT_EQ(lines[i].rfind(expected[i].start, 0), 0u);
        EXPECT_NE(lines[i].find(from), std::string::npos);
        EXPECT_NE(lines[i].find(expected[i].end), std::string::npos);
    }
}

} // namespace

#include "test_scripting.moc"
