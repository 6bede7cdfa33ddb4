// A line that goes away and comes back, with the panel against the simulated television: the
// television is stopped (its far end hangs up, its link goes) and a new one is started behind the
// same COM number, on a new pseudo-terminal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "ErrorDisplay.h"
#include "PanelTvTest.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;

namespace {

const QString kLost = QStringLiteral("COM1 との接続が切れました.");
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
    EXPECT_FALSE(portOpen()) << "the port is closed: workers joined, lock released";
    EXPECT_EQ(form().Result->text(), kLost);
    EXPECT_EQ(form().TrayIcon1->toolTip(), kLost);

    std::vector<QString> shown;
    QObject::connect(&form(), &TForm1::ResultChanged,
                     [&](const QString& text) { shown.push_back(text); });
    auto o = defaultOptions();
    o.volume = 31;
    o.power = 1;
    startSim(o);
    ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() >= 2; }, kWait));
    EXPECT_EQ(sim().frames().at(0), kPowerQuery);
    EXPECT_EQ(sim().frames().at(1), kVolumeQuery);
    ASSERT_TRUE(pumpUntil([&] { return form().Volume->value() == 31; }, kWait));
    EXPECT_EQ(state(), exchange::LineState::Open);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kBack);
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
    EXPECT_EQ(other.frames().size(), 1u);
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
