// The panel's state as the remote's properties and their PropertiesChanged, and the Exchanged
// signal of every exchange.

#include "ScriptingTest.h"

#include <QAction>
#include <QPushButton>

#include <chrono>
#include <string>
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

} // namespace
