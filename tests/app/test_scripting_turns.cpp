// The remote's calls take their turns: each as the panel's own key or send would run it, one at
// a time in the order of calls, none before the start-up's queries have ended, none holding up
// another caller or the panel, and each answered with its outcome.

#include "ScriptingTest.h"

#include <QCheckBox>
#include <QDBusPendingCallWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Exception.h"

namespace {

using namespace scriptingtest;

struct SendCase {
    const char* name;
    void (*faults)(tvsim::Options&);
    const char* code;
    const char* parameter;
    const char* frame;
    QString reply;
    const char* kind; // as SendWithKind tells it
};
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

    EXPECT_EQ(send(c.code, c.parameter), c.reply);
    EXPECT_EQ(form().Result->text(), c.reply);
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{c.frame});
    EXPECT_TRUE(form().isEnabled());

    EXPECT_EQ(
        kindAndText(caller().call(QStringLiteral("SendWithKind"),
                                  {QString::fromUtf8(c.code), QString::fromUtf8(c.parameter)})),
        std::make_pair(QString::fromLatin1(c.kind), c.reply));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ScriptingSend,
    ::testing::Values(SendCase{"LowerCaseQuery", [](tvsim::Options&) {}, "powr", "?", "POWR?   \r",
                               QStringLiteral("1\r"), "value"},
                      SendCase{"FourCharacterParameter", [](tvsim::Options&) {}, "VOLM", "0025",
                               "VOLM0025\r", QStringLiteral("OK\r"), "ok"},
                      SendCase{"ShortCodeNoParameter", [](tvsim::Options&) {}, "iav", "",
                               "IAV     \r", QStringLiteral("ERR\r"), "refused"},
                      SendCase{"FourByteCp932Parameter", [](tvsim::Options&) {}, "TEST", "テス",
                               "TEST\x83\x65\x83\x58\r", QStringLiteral("ERR\r"), "refused"},
                      SendCase{"SilentTelevision", [](tvsim::Options& o) { o.silent = true; },
                               "POWR", "?", "POWR?   \r", kResponseError, "error"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PressCase {
    const char* name;
    const char* key;
    bool btnSel;
    std::vector<std::string> frames;
    QString reply;          // the outcome of the key's last exchange
    const char* kind;       // as PressWithKind tells it
    const char* bpart = ""; // what it left in the manual panel's parameter
};
void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptingPress : public ScriptingTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(ScriptingPress, RunsTheKeyAsAClickAndRepliesWhenItsLastExchangeEnded) {
    const PressCase& c = GetParam();
    openPort(QStringLiteral("[CHNUMBER]\r\nCH1DN=011\r\nCH1BN=101\r\n[COMM]\r\nPORT=1\r\n"
                            "TIMEOUT=-5\r\n"));
    form().BtnSel->setChecked(c.btnSel);

    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {QString::fromLatin1(c.key)})),
              c.reply);
    // Every frame of the key went out before the reply.
    EXPECT_EQ(sim().frames(), c.frames);
    EXPECT_EQ(form().Bpart->text(), QString::fromUtf8(c.bpart));
    EXPECT_TRUE(form().isEnabled());

    EXPECT_EQ(
        kindAndText(caller().call(QStringLiteral("PressWithKind"), {QString::fromLatin1(c.key)})),
        std::make_pair(QString::fromLatin1(c.kind), c.reply));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptingPress,
    ::testing::Values(
        PressCase{
            "Power", "Power", false, {"POWR?   \r", "POWR0   \r"}, QStringLiteral("OK\r"), "ok"},
        PressCase{"InputThenVolumeQuery",
                  "ModeIN3",
                  false,
                  {"IAVD3   \r", "VOLM?   \r"},
                  QStringLiteral("OK\r"),
                  "ok"},
        PressCase{"Function", "Button8", false, {"ACSU0   \r"}, QStringLiteral("OK\r"), "ok"},
        PressCase{"OffTimer", "Button10", false, {"OFTM1   \r"}, QStringLiteral("OK\r"), "ok"},
        PressCase{"Mute", "Button4", false, {"MUTE0   \r"}, QStringLiteral("OK\r"), "ok"},
        PressCase{"ChannelDown", "Button12", false, {"CHDW-   \r"}, QStringLiteral("OK\r"), "ok"},
        // The names a user would guess, in any case.
        PressCase{"ControlNameInAnyCase",
                  "power",
                  false,
                  {"POWR?   \r", "POWR0   \r"},
                  QStringLiteral("OK\r"),
                  "ok"},
        PressCase{
            "AliasInAnyCase", "channelDOWN", false, {"CHDW-   \r"}, QStringLiteral("OK\r"), "ok"},
        PressCase{"AliasOfAnInput",
                  "Input7",
                  false,
                  {"IAVD7   \r", "VOLM?   \r"},
                  QStringLiteral("OK\r"),
                  "ok"},
        PressCase{"Channel", "CH1", false, {"CTBD011 \r"}, QStringLiteral("OK\r"), "ok"},
        PressCase{"UndefinedChannel",
                  "CH2",
                  false,
                  {},
                  QStringLiteral("チャンネル番号未定義です."),
                  "error"},
        PressCase{"Band", "CS", false, {}, QString(), ""},
        // A script learns that nothing was sent, the power key's query aside.
        PressCase{"ButtonsOnlyFillTheManualPanel", "ModeIN1", true, {}, kFilled, "error", "1"},
        PressCase{"PowerQueriesEvenThen", "Power", true, {"POWR?   \r"}, kFilled, "error", "0"},
        PressCase{"UndefinedChannelFillsNothing",
                  "CH2",
                  true,
                  {},
                  QStringLiteral("チャンネル番号未定義です."),
                  "error"},
        PressCase{"BandHasNoSuchBranch", "BS", true, {}, QString(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A set that is off refuses the input and still answers the volume query that follows: the
// caller learns how the key's own command went.
TEST_F(ScriptingTest, PressOfAnInputTellsItsOwnRefusalNotTheVolumeQuerysValue) {
    tvsim::Options o = defaultOptions();
    o.power = 0;
    startSim(o);
    openPort();
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"ModeIN3"})), QStringLiteral("ERR\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"IAVD3   \r", "VOLM?   \r"}));
    // The panel shows the query's answer, as it always has.
    EXPECT_EQ(form().Result->text(), QStringLiteral("20\r"));
}

TEST_F(ScriptingTest, PressOfABandSwitchesTheChannelKeys) {
    openPort(QStringLiteral("[CHNUMBER]\r\nCH1DN=011\r\nCH1BN=101\r\n[COMM]\r\nPORT=1\r\n"
                            "TIMEOUT=-5\r\n"));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"BS"})), QString());
    EXPECT_EQ(propertyOf(QStringLiteral("Band")).toString(), QStringLiteral("BS"));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"CH1"})), QStringLiteral("OK\r"));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"CBSD101 \r"});
}

TEST_F(ScriptingTest, CallsKeepTheirOrderAndAPressNeverRunsInsideAnotherWait) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 300ms;
    startSim(o);
    openPort();
    // One connection, so that the bus keeps the order in which the calls are made.
    Caller& calls = caller();
    const QDBusPendingCall power = calls.call(QStringLiteral("Send"), {"POWR", "?"});
    const QDBusPendingCall input = calls.call(QStringLiteral("Press"), {"ModeTV"});
    const QDBusPendingCall mute = calls.call(QStringLiteral("Send"), {"MUTE", "0"});
    const QDBusPendingCall band = calls.call(QStringLiteral("Press"), {"BS"});

    EXPECT_EQ(textOf(power), QStringLiteral("1\r"));
    EXPECT_EQ(textOf(input), QStringLiteral("OK\r"));
    EXPECT_EQ(textOf(mute), QStringLiteral("OK\r"));
    EXPECT_EQ(textOf(band), QString());
    // The press waited for the send before it; the send after it waited for both its exchanges.
    EXPECT_EQ(sim().frames(),
              (std::vector<std::string>{"POWR?   \r", "ITVD-   \r", "VOLM?   \r", "MUTE0   \r"}));
    EXPECT_TRUE(form().BS->isChecked());
}

TEST_F(ScriptingTest, SetVolumeAndShowTakeTheirTurnsInTheOrderOfCalls) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 200ms;
    startSim(o);
    showPanel();
    Caller& calls = caller();
    std::vector<QString> answered;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    auto call = [&](const QString& name, const QString& method, const QVariantList& args) {
        watchers.push_back(
            std::make_unique<QDBusPendingCallWatcher>(calls.call(method, args), nullptr));
        QObject::connect(watchers.back().get(), &QDBusPendingCallWatcher::finished,
                         [&answered, name] { answered.push_back(name); });
    };
    call(QStringLiteral("power"), QStringLiteral("Send"), {"POWR", "?"});
    call(QStringLiteral("show"), QStringLiteral("Show"), {});
    call(QStringLiteral("volume"), QStringLiteral("SetVolume"), {25});
    call(QStringLiteral("mute"), QStringLiteral("Send"), {"MUTE", "0"});

    ASSERT_TRUE(pumpUntil([&] { return answered.size() == 4; }, kWait));
    for (const auto& watcher : watchers) {
        EXPECT_FALSE(watcher->isError()) << watcher->error().message().toStdString();
    }
    EXPECT_EQ(answered, (std::vector<QString>{QStringLiteral("power"), QStringLiteral("show"),
                                              QStringLiteral("volume"), QStringLiteral("mute")}));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM0025\r", "MUTE0   \r"}));
}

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
    QObject::connect(&form(), &TForm1::StartupEnded, [&] { events.push_back("start-up ended"); });
    Caller& calls = caller();
    std::unique_ptr<QDBusPendingCallWatcher> watcher;
    auto call = [&] {
        watcher = std::make_unique<QDBusPendingCallWatcher>(
            calls.call(QString::fromLatin1(c.method), c.arguments), nullptr);
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished,
                         [&] { events.push_back("answered"); });
        behindItsCalls(calls);
    };
    BoxAnswerer firstRunMessage;
    std::unique_ptr<paneltest::DialogDriver> driver;
    QTimer duringPowerQuery;
    if (c.firstRun) {
        dialog(); // no settings file yet
        driver = std::make_unique<paneltest::DialogDriver>([&](TForm2& d) {
            call();
            EXPECT_FALSE(form().windowHandle() != nullptr && form().windowHandle()->isVisible());
            d.OK->click(); // the defaults name COM1, where the television is
        });
    } else {
        writeSettings(QString::fromLatin1(kShortTimeout));
        QObject::connect(&duringPowerQuery, &QTimer::timeout, [&] {
            if (sim().frames().size() == 1) {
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
    EXPECT_EQ(events, (std::vector<std::string>{"start-up ended", "answered"}));
    std::vector<std::string> frames = {"POWR?   \r", "VOLM?   \r"};
    frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(sim().frames(), frames);
    EXPECT_TRUE(form().isVisible());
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

TEST_F(ScriptingTest, AKeyWhoseHandlerFailsAnswersAtOnceAndItsBoxComesAfter) {
    openPort();
    // The handler fails where any of its steps could: inside the key, on its way to Result.
    const QString undefined = QStringLiteral("チャンネル番号未定義です.");
    QObject::connect(&form(), &TForm1::ResultChanged, [&](const QString& text) {
        if (text == undefined) {
            throw Exception("チャンネル表示に失敗しました");
        }
    });
    BoxAnswerer answerer;
    QDBusPendingCall press = caller().call(QStringLiteral("Press"), {"CH2"});
    bool answeredBeforeBox = false;
    answerer.onBox = [&](const BoxAnswerer::Box&) {
        answeredBeforeBox = pumpUntil([&] { return press.isFinished(); }, 3000ms);
    };

    EXPECT_EQ(errorOf(press), QString::fromLatin1(bus::kErrorKeyFailed));
    EXPECT_EQ(press.error().message(), QStringLiteral("チャンネル表示に失敗しました"));
    ASSERT_TRUE(pumpUntil([&] { return !answerer.boxes().empty(); }, kWait));
    EXPECT_TRUE(answeredBeforeBox);
    EXPECT_EQ(answerer.boxes().front().text, QStringLiteral("チャンネル表示に失敗しました."));
    EXPECT_EQ(answerer.boxes().size(), 1u);
    // The next caller is served as ever.
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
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
    EXPECT_EQ(form().Volume->value(), 20);
}

TEST_F(ScriptingTest, PanelsOwnExchangeIsNotHeldByACallerQueuedBehindIt) {
    tvsim::Options o = defaultOptions();
    o.replyDelay = 400ms;
    startSim(o);
    openPort();

    const QDBusPendingCall volume = caller().call(QStringLiteral("Send"), {"VOLM", "?"});
    // The caller's message comes in during the panel's wait and queues behind its exchange.
    TForm1Access::SendCommand(form(), QStringLiteral("POWR"), QStringLiteral("?"));
    EXPECT_EQ(form().Exchange->TakeLastOutcome(), QStringLiteral("1\r"));
    EXPECT_FALSE(volume.isFinished());
    EXPECT_EQ(textOf(volume), QStringLiteral("20\r"));
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r"}));
}

TEST_F(ScriptingTest, CallersWaitingWhenTheProgramClosesGetAnError) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n")); // 3 s: still waiting at the close
    form().show();
    sim().clearFrames();
    setFaults([](tvsim::Options& o) { o.silent = true; });
    const QDBusPendingCall running = caller().call(QStringLiteral("Send"), {"POWR", "?"});
    const QDBusPendingCall queued = newCaller().call(QStringLiteral("Send"), {"VOLM", "?"});
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));

    BoxAnswerer yes(QMessageBox::Yes);
    form().close();
    EXPECT_EQ(errorOf(running), QString::fromLatin1(bus::kErrorClosing));
    EXPECT_EQ(errorOf(queued), QString::fromLatin1(bus::kErrorClosing));
    // After the close nothing more goes out.
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Send"), {"POWR", "?"})),
              QString::fromLatin1(bus::kErrorClosing));
    EXPECT_EQ(sim().frames().size(), 1u);
}

TEST_F(ScriptingTest, ShowBringsThePanelBackFromTheTray) {
    writeSettings(QString::fromLatin1(kShortTimeout));
    form().TrayAvailable = [] { return true; };
    form().show();
    ASSERT_TRUE(pumpUntil([&] { return form().isEnabled(); }, std::chrono::seconds{5}));
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, std::chrono::seconds{5}));
    ASSERT_TRUE(form().TrayIcon1->isVisible());
    EXPECT_EQ(errorOf(caller().call(QStringLiteral("Show"))), QString());
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().TrayIcon1->isVisible());
    EXPECT_FALSE(form().isMinimized());
}

} // namespace
