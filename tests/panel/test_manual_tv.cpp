// The manual send and the timed send with a set clock, against the simulated television.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <ostream>
#include <string>
#include <vector>

#include "PanelTvTest.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;
using Frames = std::vector<std::string>;

namespace {

// Checks both ways the panel sends what its command and parameter fields hold: at once on a click,
// and when the clock reaches a chosen second. Each parameterised case pairs field texts with the
// exact frame the simulated television must record. The timed tests share a fixture that fills in
// MUTE and 0; they set the time lists, tick the box, then pump events so the panel's timer can
// act. Their clock moves only when a test assigns it.
struct ManualCase {
    const char* name;
    const char* apart;
    const char* bpart;
    const char* frame;
};
// GoogleTest finds this by the argument's type; without it a failure would show the struct's raw
// bytes.
void PrintTo(const ManualCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelManualSend : public PanelTvTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(PanelManualSend, SendsWhatTheFieldsHold) {
    const ManualCase& c = GetParam();
    openPort();
    form().Apart->setEditText(QString::fromLatin1(c.apart));
    form().Bpart->setText(QString::fromLatin1(c.bpart));
    form().Button5->click();
    EXPECT_EQ(sim().frames(), Frames{c.frame});
    EXPECT_FALSE(form().Result->text().isEmpty());
}

// A frame is nine bytes: four of command in upper case, four of parameter, and a carriage return.
// Short fields are padded with spaces and long ones cut: "mutexx" goes out as MUTE, "12345" as
// 1234.
INSTANTIATE_TEST_SUITE_P(
    Fields, PanelManualSend,
    ::testing::Values(ManualCase{"LowerCase", "powr", "1", "POWR1   \r"},
                      ManualCase{"FourCharacterParameter", "VOLM", "0025", "VOLM0025\r"},
                      ManualCase{"EmptyFields", "", "", "        \r"},
                      ManualCase{"SixByteCommand", "mutexx", "0", "MUTE0   \r"},
                      ManualCase{"FiveDigitChannel", "CTBD", "12345", "CTBD1234\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The timed send, with the panel's clock set by the test.
class PanelTimedSend : public PanelTvTest {
protected:
    void SetUp() override {
        PanelTvTest::SetUp();
        // Reads now afresh at each call, so assigning it later moves the clock of a send already
        // armed.
        form().TimeOfDay = [this] { return now; };
        openPort();
        form().Apart->setEditText(QStringLiteral("MUTE"));
        form().Bpart->setText(QStringLiteral("0"));
    }
    void setTime(int h, int m, int s) {
        form().Hour->setCurrentIndex(h);
        form().Min->setCurrentIndex(m);
        form().Sec->setCurrentIndex(s);
    }
    // The click toggles the box, so "on" is the state expected afterwards, not a request. A failed
    // ASSERT leaves only this helper, and the calling test runs on.
    void arm(bool on) {
        form().TimeSender->click();
        ASSERT_EQ(form().TimeSender->isChecked(), on);
    }
    bool armed() {
        return form().TimeSender->isChecked() && form().SendTmr->isActive() &&
               !form().TimePanel->isEnabled();
    }
    // Not the negation of armed(): if the box, the timer and the time lists disagree, both return
    // false.
    bool disarmed() {
        return !form().TimeSender->isChecked() && !form().SendTmr->isActive() &&
               form().TimePanel->isEnabled();
    }

    QTime now{12, 0, 0};
};

TEST_F(PanelTimedSend, SendsAtTheSetSecondThenDisarms) {
    setTime(12, 0, 0);
    arm(true);
    EXPECT_TRUE(armed());
    EXPECT_TRUE(sim().frames().empty()) << "sent at arming, before the first tick";
    ASSERT_TRUE(pumpUntil([this] { return disarmed(); }, kWait));
    EXPECT_EQ(sim().frames(), Frames{"MUTE0   \r"});
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK\r"));
    // The lists still show the time used.
    EXPECT_EQ(form().Hour->currentIndex(), 12);
    EXPECT_EQ(form().Min->currentIndex(), 0);
    EXPECT_EQ(form().Sec->currentIndex(), 0);
    // The clock still stands at 12:00:00, so a timer left running would find the time due again
    // and send a second frame.
    pumpFor(500ms);
    EXPECT_EQ(sim().frames().size(), 1u);
}

TEST_F(PanelTimedSend, PastSecondWaitsForTheNextDayAndTakesTheFieldsThen) {
    now = QTime(12, 1, 0);
    setTime(12, 0, 0);
    arm(true);
    pumpFor(600ms);
    EXPECT_TRUE(sim().frames().empty());
    EXPECT_TRUE(armed());
    // Changed while armed: the send takes what the fields hold when the time comes.
    form().Apart->setCurrentIndex(19);
    form().Bpart->setText(QStringLiteral("1"));
    // QTime carries no date, so stepping back from 12:01:00 to 12:00:00 stands for noon of the
    // next day.
    now = QTime(12, 0, 0);
    ASSERT_TRUE(pumpUntil([this] { return disarmed(); }, kWait));
    EXPECT_EQ(sim().frames(), Frames{"WIDE1   \r"});
}

TEST_F(PanelTimedSend, UntickedByHandNothingIsSent) {
    now = QTime(11, 59, 59);
    setTime(12, 0, 0);
    arm(true);
    pumpFor(300ms);
    arm(false);
    EXPECT_TRUE(disarmed());
    now = QTime(12, 0, 0);
    pumpFor(600ms);
    EXPECT_TRUE(sim().frames().empty());
}

TEST_F(PanelTimedSend, ManualSendWhileArmedLeavesItArmed) {
    now = QTime(1, 0, 0);
    setTime(12, 0, 0);
    arm(true);
    form().Button5->click();
    EXPECT_EQ(sim().frames(), Frames{"MUTE0   \r"});
    EXPECT_TRUE(armed());
}

// The set time comes while a key's exchange waits, and a tray item presses a key meanwhile:
// each goes out after the one before it ended, in the order they came.
TEST_F(PanelTimedSend, ComesWhileAnExchangeWaits) {
    setFaults([](tvsim::Options& o) { o.replyDelay = 500ms; });
    setTime(12, 0, 0);
    arm(true);
    bool trayReturned = false;
    QTimer::singleShot(300ms, [this, &trayReturned] {
        EXPECT_TRUE(form().PressKey(QStringLiteral("ModeIN1")));
        trayReturned = true;
    });
    // The 500 ms reply delay keeps this call waiting while events still run, so the timer's tick
    // and the 300 ms tray press both arrive inside it.
    ASSERT_TRUE(form().PressKey(QStringLiteral("Button3")));
    EXPECT_TRUE(trayReturned);
    // Being disarmed is not enough: the timed send is only the second of four frames, so the count
    // must be awaited too.
    ASSERT_TRUE(pumpUntil([this] { return disarmed() && sim().frames().size() == 4; }, kWait));
    EXPECT_EQ(sim().frames(), (Frames{"AVMD0   \r", "MUTE0   \r", "IAVD1   \r", "VOLM?   \r"}));
    EXPECT_TRUE(form().isEnabled());
}

} // namespace
