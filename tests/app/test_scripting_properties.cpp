// The panel's state as the remote's properties and their PropertiesChanged, and the Exchanged
// signal of every exchange.

#include "ScriptingTest.h"

#include "CommandLine.h"

#include <QAction>
#include <QPushButton>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scriptingtest;

TEST_F(ScriptingTest, PropertiesFollowThePanelAndAnnounceTheirChanges) {
    tvsim::Options o = defaultOptions();
    o.power = 0;
    o.volume = 33;
    startSim(o);
    openPort();
    ChangeRecorder recorder;
    caller().watch(&recorder);
    // The match rule reaches the bus before the first change.
    EXPECT_EQ(propertyOf(QStringLiteral("Band")).toString(), QStringLiteral("Digital"));
    // Not 0: the set has not said yet.
    EXPECT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), -1);

    EXPECT_EQ(send("POWR", "?"), QStringLiteral("0\r"));
    EXPECT_EQ(send("VOLM", "?"), QStringLiteral("33\r"));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"BS"})), QString());

    EXPECT_TRUE(pumpUntil([&] { return recorder.last(QStringLiteral("Band")).isValid(); }, kWait));
    EXPECT_EQ(recorder.last(QStringLiteral("PowerState")).toInt(), 0);
    EXPECT_EQ(recorder.last(QStringLiteral("Volume")).toInt(), 33);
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

    // Result's kind follows it, announced with it.
    EXPECT_EQ(propertyOf(QStringLiteral("ResultKind")).toString(), QStringLiteral("value"));
    EXPECT_EQ(send("IAV", ""), QStringLiteral("ERR\r"));
    EXPECT_EQ(propertyOf(QStringLiteral("ResultKind")).toString(), QStringLiteral("refused"));
    EXPECT_TRUE(pumpUntil(
        [&] { return recorder.last(QStringLiteral("ResultKind")).toString() == u"refused"; },
        kWait));
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"CH2"})),
              QStringLiteral("チャンネル番号未定義です."));
    EXPECT_EQ(propertyOf(QStringLiteral("ResultKind")).toString(), QStringLiteral("error"));
}

// The line's state as a property, and calls while the line is lost: each ends as a key does,
// at once, with the panel's text.
TEST_F(ScriptingTest, TheLinesStateIsAnnouncedAndCallsWhileLostEndAsAKeyDoes) {
    openPort(QStringLiteral("[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\n"));
    ChangeRecorder recorder;
    caller().watch(&recorder);
    EXPECT_EQ(propertyOf(QStringLiteral("Line")).toString(), QStringLiteral("open"));

    stopSim();
    ASSERT_TRUE(pumpUntil(
        [&] { return recorder.last(QStringLiteral("Line")).toString() == QStringLiteral("lost"); },
        kWait));
    EXPECT_EQ(propertyOf(QStringLiteral("Line")).toString(), QStringLiteral("lost"));
    const QString lost = orbeltest::kLost;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("POWR", "?"), lost);
    EXPECT_EQ(textOf(caller().call(QStringLiteral("Press"), {"Button4"})), lost);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no wait for the 5 s time-out";

    startSim(defaultOptions());
    EXPECT_TRUE(pumpUntil(
        [&] { return recorder.last(QStringLiteral("Line")).toString() == QStringLiteral("open"); },
        kWait));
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
    ASSERT_TRUE(pumpUntil([&] { return recorder.exchanges.size() >= 4; }, kWait));
    EXPECT_EQ(recorder.exchanges, (std::vector<std::string>{"MUTE 0|OK\r|OK\r", "IAVD 3|OK\r|OK\r",
                                                            "VOLM ?|20\r|20\r", "POWR ?|1\r|1\r"}));
    // A time-out has no reply, and lasted at least the half second the settings allow.
    setFaults([](tvsim::Options& o) { o.silent = true; });
    EXPECT_EQ(send("VOLM", "?"), kResponseError);
    ASSERT_TRUE(pumpUntil([&] { return recorder.exchanges.size() >= 5; }, kWait));
    EXPECT_EQ(recorder.exchanges.back(), "VOLM ?||レスポンス異常");
    EXPECT_GE(recorder.durations.back(), 500u);
}

// What scripts and the desktop are told of the power follows a power command that the set
// answered "OK" with what it was sent, as well as a query's value; the power key's own state
// (PowerState, which it reads before it switches) follows value replies alone.
TEST_F(ScriptingTest, PublishedPowerFollowsACommandTheSetAnsweredOk) {
    openPort();
    ChangeRecorder recorder;
    caller().watch(&recorder);
    EXPECT_EQ(propertyOf(QStringLiteral("PowerState")).toInt(), 255);

    struct Step {
        const char* what;
        const char* code; // empty: the power key, pressed as a script does
        const char* parameter;
        const char* result;
        int published;
        int panelState;
    };
    const Step steps[] = {
        {"a query's value", "POWR", "?", "1\r", 1, 1},
        // The power key asks, then switches the set that said "on" off.
        {"the power key", "", "", "OK\r", 0, 1},
        {"a refused command changes nothing", "POWR", "2", "ERR\r", 0, 1},
        {"on, padded as the frame pads it", "POWR", "1 ", "OK\r", 1, 1},
        {"off by hand", "POWR", "0", "OK\r", 0, 1},
        {"another command's OK", "VOLM", "0020", "OK\r", 0, 1},
        {"a query after it", "POWR", "?", "0\r", 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QString result =
            *step.code != '\0'
                ? send(step.code, step.parameter)
                : textOf(caller().call(QStringLiteral("Press"), {QStringLiteral("Power")}));
        EXPECT_EQ(result.isEmpty() ? form().Result->text() : result,
                  QString::fromLatin1(step.result));
        EXPECT_EQ(propertyOf(QStringLiteral("PowerState")).toInt(), step.published);
        EXPECT_TRUE(pumpUntil(
            [&] { return recorder.last(QStringLiteral("PowerState")).toInt() == step.published; },
            kWait));
        EXPECT_EQ(TForm1Access::PowerState(form()), step.panelState);
    }
}

// The settings key moves the line to another set: the start-up's two queries run on it, with
// their display, and a relative volume from the command line counts from that set's volume.
TEST_F(ScriptingTest, ALineMovedToAnotherSetAsksItAndMovesTheVolumeFromIts) {
    tvsim::Options first = defaultOptions();
    first.volume = 35;
    startSim(first);
    tvsim::Options second = defaultOptions();
    second.port = 2;
    second.power = 0;
    second.volume = 0;
    tvsim::Simulator other(second);
    showPanel();
    ASSERT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), 35);

    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\nTIMEOUT=-5\r\n"));
    form().Button6->click();
    ASSERT_TRUE(pumpUntil([&] { return other.frames().size() >= 2 && form().isEnabled(); }, kWait));
    EXPECT_EQ(other.frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r"}));
    EXPECT_EQ(form().Result->text(), QStringLiteral("0\r"));
    EXPECT_EQ(propertyOf(QStringLiteral("PowerState")).toInt(), 0);
    EXPECT_EQ(propertyOf(QStringLiteral("Volume")).toInt(), 0);
    // The new set's volume is shown, not sent back to it.
    EXPECT_FALSE(form().VolumeDelayTmr->isActive());
    EXPECT_TRUE(lineDrained());
    EXPECT_EQ(other.frames().size(), 2u);

    // The client blocks on its calls: on a thread of its own, while the panel answers here.
    cli::Request request;
    request.action = cli::Action::Volume;
    request.volume = 5;
    request.relativeVolume = true;
    std::atomic<int> code{-1};
    QString out;
    QString err;
    std::thread client([&] {
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        code = cli::RunClient(request, outStream, errStream);
    });
    const bool ended = pumpUntil([&] { return code != -1; }, kWait);
    client.join();
    ASSERT_TRUE(ended) << "the client did not end";
    EXPECT_EQ(code, cli::kSuccess) << err.toStdString();
    ASSERT_TRUE(other.waitForFrames(3, kWait));
    EXPECT_EQ(other.frames().back(), "VOLM0005\r");
    EXPECT_TRUE(sim().frames().empty()) << "the first set is asked nothing after the move";
}

} // namespace
