// A line that goes away and comes back, with the panel against the simulated television: the
// television is stopped (its far end hangs up, its link goes) and a new one is started behind the
// same COM number, on a new pseudo-terminal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CommX.h"
#include "CommandExchange.h"
#include "ErrorDisplay.h"
#include "ModalProbe.h"
#include "PanelTvTest.h"
#include "ResultTexts.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

namespace {

using orbeltest::kLost;
const QString kBack = QStringLiteral("COM1 に接続しました.");
// A reply time-out far longer than anything the tests allow an exchange to take.
constexpr const char* kLongTimeout = "[COMM]\r\nPORT=1\r\nTIMEOUT=5\r\n";

const std::string kPowerQuery = "POWR?   \r";
const std::string kVolumeQuery = "VOLM?   \r";

class PanelLine : public PanelTvTest {
protected:
    bool portOpen() { return form().Comm->Handle() != 0xFFFFFFFFu; }
    exchange::LineState state() { return form().Watch->State(); }
    // Queues one exchange as a script does; its outcome lands in `outcomes`.
    void queue(const char* code, const char* parameter) {
        form().Exchange->QueueCommand(QString::fromLatin1(code), QString::fromLatin1(parameter),
                                      [this](const std::optional<QString>& outcome) {
                                          outcomes.push_back(outcome.value_or(QStringLiteral("-")));
                                      });
    }
    std::vector<QString> outcomes;
};

TEST_F(PanelLine, ALossWhileIdleIsShownAndTheLineComesBackWithTheStartUpQueries) {
    openPort(QString::fromLatin1(kLongTimeout));
    ASSERT_EQ(send("MUTE", "1"), QStringLiteral("OK\r"));

    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    EXPECT_FALSE(portOpen()) << "the port is closed: workers joined, lock released";
    EXPECT_EQ(form().Result->text(), kLost);
    EXPECT_EQ(form().TrayIcon1->toolTip(), kLost);

    auto o = defaultOptions();
    o.volume = 31;
    o.power = 1;
    startSim(o);
    // Back at the first try, half a second after the loss: the bound leaves room for a loaded
    // machine, and not for tries ten times further apart. A number of its own, not the
    // watch's constant, which is what it checks.
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Open; }, kWait));
    EXPECT_LT(sinceLoss.elapsed(), 4000)
        << "the line came back only after " << sinceLoss.elapsed() << " ms";
    ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() >= 2; }, kWait));
    EXPECT_EQ(sim().frames().at(0), kPowerQuery);
    EXPECT_EQ(sim().frames().at(1), kVolumeQuery);
    ASSERT_TRUE(pumpUntil([&] { return form().Volume->value() == 31; }, kWait));
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(form().TrayIcon1->toolTip(), ApplicationTitle());

    EXPECT_EQ(send("MUTE", "0"), QStringLiteral("OK\r")) << "a key reaches the new television";
    ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() >= 3; }, kWait));
    EXPECT_EQ(sim().frames().at(2), std::string("MUTE0   \r"));
}

TEST_F(PanelLine, ALossDuringAnExchangeEndsItAtOnce) {
    openPort(QString::fromLatin1(kLongTimeout));
    auto o = defaultOptions();
    o.hangupAfter = 1; // the frame is not answered: the line goes instead
    sim().setOptions(o);
    const auto start = std::chrono::steady_clock::now();
    queue("MUTE", "1");
    queue("MUTE", "0");
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 2; }, kWait));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no wait for the 5 s time-out";
    EXPECT_EQ(outcomes, (std::vector<QString>{kLost, kLost}));
    EXPECT_EQ(form().Result->text(), kLost);
    EXPECT_TRUE(form().isEnabled());
}

TEST_F(PanelLine, KeysWhileLostEndAtOnceInOrderAndTheNextTryFindsTheLine) {
    openPort(QString::fromLatin1(kLongTimeout));
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));

    const auto start = std::chrono::steady_clock::now();
    queue("MUTE", "1");
    queue("VOLM", "10");
    queue("MUTE", "0");
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 3; }, kWait));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(outcomes, (std::vector<QString>{kLost, kLost, kLost}));
    EXPECT_EQ(send("MUTE", "1"), kLost) << "a waiting caller too";

    // Back before the next tick: the key's own try opens the line and the key goes out.
    form().Watch->RetryTmr->stop();
    startSim(defaultOptions());
    TForm1Access::SendCommand(form(), QStringLiteral("MUTE"), QStringLiteral("1"));
    EXPECT_EQ(form().Exchange->TakeLastOutcome(), QStringLiteral("OK\r"));
    ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() >= 3; }, kWait));
    EXPECT_EQ(sim().frames().at(0), std::string("MUTE1   \r")) << "the key first, then the queries";
    EXPECT_EQ(sim().frames().at(1), kPowerQuery);
    EXPECT_EQ(sim().frames().at(2), kVolumeQuery);
}

// What the result area shows while the line comes back: nothing while an exchange runs, and the
// note once the return's two queries have ended, unless a key's outcome came after them. Read at
// the first frame after the return, while its exchange waits for the television's slow reply,
// and at the end.
struct ReturnCase {
    const char* name;
    bool byKey;            // a key's own try finds the line, not the watch's tick
    bool keyDuringQueries; // a key is pressed while the queries run
    std::vector<std::string> frames;
    const char* end;
    bool silentSet = false; // the port is back, but the set answers neither query
};
void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelLineReturn : public PanelLine, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(PanelLineReturn, TheNoteComesWhenTheQueriesHaveEnded) {
    const ReturnCase& c = GetParam();
    openPort(QString::fromLatin1(kLongTimeout));
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    form().Watch->RetryTmr->stop();
    auto o = defaultOptions();
    o.replyDelay = 300ms;
    o.silent = c.silentSet;
    startSim(o);

    if (c.byKey) {
        queue("MUTE", "1");
    } else {
        ASSERT_TRUE(form().Watch->TryNow());
    }
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
    EXPECT_EQ(form().Result->text(), QString()) << "the first frame's exchange runs";
    if (c.keyDuringQueries) {
        queue("MUTE", "0");
    }
    ASSERT_TRUE(
        pumpUntil([&] { return sim().frames().size() == c.frames.size() && form().isEnabled(); },
                  // A silent set takes the time-out twice (5.5 s each).
                  c.silentSet ? kWait + 11s : kWait));
    EXPECT_EQ(sim().frames(), c.frames);
    EXPECT_EQ(form().Result->text(), QString::fromUtf8(c.end));
}

INSTANTIATE_TEST_SUITE_P(
    Returns, PanelLineReturn,
    ::testing::Values(
        ReturnCase{"ByTheWatch", false, false, {kPowerQuery, kVolumeQuery}, "COM1 に接続しました."},
        ReturnCase{"ByAKeysOwnTry",
                   true,
                   false,
                   {"MUTE1   \r", kPowerQuery, kVolumeQuery},
                   "COM1 に接続しました."},
        ReturnCase{
            "KeyDuringTheQueries", false, true, {kPowerQuery, kVolumeQuery, "MUTE0   \r"}, "OK\r"},
        // No note for a set that is not there: the queries' own outcome stays.
        ReturnCase{"SilentSet", false, false, {kPowerQuery, kVolumeQuery}, "レスポンス異常", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Away in the tray, the user learns of a loss and of the return through the desktop's
// notifications, once each per loss; a shown panel says it in its result area only.
TEST_F(PanelLine, InTheTrayALossAndAReturnEachNotifyOnce) {
    std::vector<std::pair<QString, QSystemTrayIcon::MessageIcon>> notices;
    form().NotifyTray = [&](const QString& text, QSystemTrayIcon::MessageIcon icon) {
        notices.emplace_back(text, icon);
    };
    form().TrayAvailable = [] { return true; };
    writeSettings(QString::fromLatin1(kLongTimeout));
    form().show();
    ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() == 2 && form().isEnabled(); }, kWait));
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, kWait));

    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    // The same loss reported again, and tries that find nothing.
    form().Comm->OnLineLost(form().Comm);
    pumpFor(3 * exchange::LineWatch::kRetryInterval);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, kLost);
    EXPECT_EQ(notices[0].second, QSystemTrayIcon::Warning);

    startSim(defaultOptions());
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 2; }, kWait));
    EXPECT_EQ(notices[1].first, kBack);
    EXPECT_EQ(notices[1].second, QSystemTrayIcon::Information);
    ASSERT_TRUE(pumpUntil([&] { return form().isEnabled(); }, kWait));
    pumpFor(3 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(notices.size(), 2u);

    Q_EMIT form().TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(form().isVisible());
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    startSim(defaultOptions());
    ASSERT_TRUE(pumpUntil([&] { return form().Result->text() == kBack; }, kWait));
    EXPECT_EQ(notices.size(), 2u) << "none while the panel is shown";
}

// The television comes back with the volume the slider already shows: no change uses up the
// disarming, and the user's next move must still go out.
TEST_F(PanelLine, AfterTheQueriesTheSliderSendsTheUsersNextMove) {
    openPort(QString::fromLatin1(kLongTimeout));
    ASSERT_EQ(send("VOLM", "?"), QStringLiteral("20\r"));
    ASSERT_EQ(form().Volume->value(), 20);
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    startSim(defaultOptions());
    ASSERT_TRUE(pumpUntil([&] { return form().isEnabled() && sim().frames().size() == 2; }, kWait));

    form().Volume->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() == 3; }, kWait));
    EXPECT_EQ(sim().frames().at(2), std::string("VOLM0021\r"));
}

// A move of the user's still on its way when the line comes back, made on the slider before the
// return or by a script while the return's queries run, wins over the volume that the volume
// query brings, whatever that is: the move goes out, and the slider shows what the television
// then has.
enum class Answer { Same, Other, Nothing };
struct KeptCase {
    const char* name;
    bool duringQueries; // the move comes while the queries run, as a script's SetVolume does
    Answer answer;      // the returned television's answer to "VOLM ?"
};
void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelLineVolume : public PanelLine, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(PanelLineVolume, TheUsersMoveWins) {
    const KeptCase& c = GetParam();
    constexpr int kMove = 25;
    openPort(); // a time-out of 500 ms, for the television that answers nothing
    ASSERT_EQ(send("VOLM", "?"), QStringLiteral("20\r"));
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    form().Watch->RetryTmr->stop();
    auto o = defaultOptions();
    o.volume = c.answer == Answer::Same ? kMove : 40;
    o.silent = c.answer == Answer::Nothing; // it still does what it is told
    startSim(o);

    if (c.duringQueries) {
        ASSERT_TRUE(form().Watch->TryNow());
        ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty(); }, kWait));
        form().Volume->setValue(kMove);
    } else {
        form().Volume->setValue(kMove);
        ASSERT_TRUE(form().VolumeDelayTmr->isActive());
        ASSERT_TRUE(form().Watch->TryNow());
    }
    const std::string move = "VOLM0025\r";
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto frames = sim().frames();
            return std::find(frames.begin(), frames.end(), move) != frames.end() &&
                   form().isEnabled() && !form().VolumeDelayTmr->isActive();
        },
        kWait));
    // Nothing more goes out: no volume is sent back.
    pumpFor(2 * exchange::kReplySilence + 300ms);
    const auto frames = sim().frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), move), 1);
    EXPECT_EQ(frames.back(), move);
    EXPECT_EQ(sim().state().volume, kMove);
    EXPECT_EQ(form().Volume->value(), kMove);
    EXPECT_EQ(form().VolumeVal->text(), QString::number(kMove));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, PanelLineVolume,
    ::testing::Values(KeptCase{"PendingAnsweredSame", false, Answer::Same},
                      KeptCase{"PendingAnsweredOther", false, Answer::Other},
                      KeptCase{"PendingUnanswered", false, Answer::Nothing},
                      KeptCase{"DuringQueriesAnsweredSame", true, Answer::Same},
                      KeptCase{"DuringQueriesAnsweredOther", true, Answer::Other},
                      KeptCase{"DuringQueriesUnanswered", true, Answer::Nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings key moves to another port while the line is lost: the old one is no longer
// watched, and its television coming back is left alone.
TEST_F(PanelLine, APortChangeWhileLostEndsTheWatchForTheOldPort) {
    openPort(QString::fromLatin1(kLongTimeout));
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));
    auto second = defaultOptions();
    second.port = 2;
    tvsim::Simulator other(second);
    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\nTIMEOUT=5\r\n"));
    QTest::mouseClick(form().Button6, Qt::LeftButton);
    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(form().TrayIcon1->toolTip(), ApplicationTitle());

    startSim(defaultOptions());
    pumpFor(3 * exchange::LineWatch::kRetryInterval);
    EXPECT_EQ(sim().portOpens(), 0u);
    EXPECT_EQ(form().Comm->PortNo(), 2);
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
    // The new port's set was asked as at start-up first.
    EXPECT_EQ(other.frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r", "POWR?   \r"}));
}

// The old port's loss is still on its way through the event loop when the settings key moves
// to another port: the new port's line is not the one lost.
TEST_F(PanelLine, ALossOfTheOldPortLeavesTheNewPortOpen) {
    openPort(QString::fromLatin1(kLongTimeout));
    auto second = defaultOptions();
    second.port = 2;
    tvsim::Simulator other(second);
    writeSettings(QStringLiteral("[COMM]\r\nPORT=2\r\nTIMEOUT=5\r\n"));
    form().Comm->OnLineLost(form().Comm);
    QTest::mouseClick(form().Button6, Qt::LeftButton);
    // Long enough for the queued report, too short for a try to hide a wrongful close.
    pumpFor(exchange::LineWatch::kRetryInterval / 5);

    EXPECT_EQ(state(), exchange::LineState::Open);
    EXPECT_EQ(form().Comm->PortNo(), 2);
    EXPECT_NE(form().Result->text(), QStringLiteral("COM2 との接続が切れました."));
    EXPECT_EQ(other.portCloses(), 0u);
    EXPECT_EQ(send("POWR", "?"), QStringLiteral("1\r"));
}

// Exit while the line is lost, with the line coming back while the confirmation is up: the
// try opens the port and starts the queries, and the exit still closes everything.
TEST_F(PanelLine, ExitWhileLostAndDuringATryClosesCleanly) {
    writeSettings(QString::fromLatin1(kLongTimeout));
    form().show(); // the start-up sequence opens the port
    stopSim();
    ASSERT_TRUE(pumpUntil([&] { return state() == exchange::LineState::Lost; }, kWait));

    // While the confirmation is up, a new television comes; the box is answered once the tick's
    // try has reached it.
    const ExpectedBoxes answeredHere; // by the timer below
    int boxes = 0;
    bool simStarted = false;
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (!simStarted) {
            simStarted = true;
            startSim(defaultOptions());
            return;
        }
        if (!sim().frames().empty()) {
            ++boxes;
            box->button(QMessageBox::Yes)->click();
        }
    });
    hand.start(20ms);
    form().Button13->click();
    ASSERT_EQ(boxes, 1);
    EXPECT_EQ(sim().frames().at(0), kPowerQuery);
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(state(), exchange::LineState::Closed);
    EXPECT_FALSE(form().Watch->RetryTmr->isActive());
    EXPECT_TRUE(sim().waitForPortCloses(1, kWait));
}

} // namespace
