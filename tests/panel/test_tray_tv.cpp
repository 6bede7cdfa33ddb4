// The tray: minimising into it and back, and its pop-up menu running the panel's own keys
// against the simulated television.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <string>
#include <vector>

#include "PanelTvTest.h"
#include "TrayActivation.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;
using Frames = std::vector<std::string>;

namespace {

const QString kSettings =
    QStringLiteral("[CAPTION]\r\nIN3=ゲーム\r\nCH5D=\r\n[CHNUMBER]\r\nCH4DN=041\r\nCH4BN=141\r\n"
                   "[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n");

struct ItemRow {
    const char* item;
    Frames frames;     // BtnSel not ticked; the television is on at volume 20
    const char* apart; // BtnSel ticked
    const char* bpart;
};

const ItemRow kItemRows[] = {
    {"N1", {"POWR?   \r", "POWR0   \r"}, "POWR", "0"},
    {"IN3", {"IAVD3   \r", "VOLM?   \r"}, "IAVD", "3"},
    {"IN7", {"IAVD7   \r", "VOLM?   \r"}, "IAVD", "7"},
    {"C4", {"CTBD041 \r"}, "CTBD", "041"},
};

class TrayTest : public PanelTvTest {
protected:
    QAction* item(const char* name) {
        auto* action = form().findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    // Shown and past its start-up with its two queries, as the running program is when a user
    // minimises it.
    void showPanel() {
        writeSettings(kSettings);
        form().show();
        ASSERT_TRUE(pumpUntil([&] { return sim().frames().size() == 2; }, 5s));
        ASSERT_TRUE(pumpUntil([&] { return form().isEnabled(); }, 5s));
    }
};

TEST_F(TrayTest, KeyItemsRunTheirKeysInBothBranches) {
    openPort(kSettings);
    // The keys only fill in first: the power key's query leaves the television on for the second
    // round, which switches it off.
    for (const bool btnSel : {true, false}) {
        form().BtnSel->setChecked(btnSel);
        for (const ItemRow& row : kItemRows) {
            SCOPED_TRACE(std::string(row.item) + (btnSel ? " BtnSel" : ""));
            sim().clearFrames();
            form().Bpart->setText(QStringLiteral("none"));
            item(row.item)->trigger();
            if (btnSel) {
                // The power item asks first, as the power key does.
                const Frames want =
                    std::string(row.item) == "N1" ? Frames{row.frames[0]} : Frames{};
                EXPECT_EQ(sim().frames(), want);
                EXPECT_EQ(form().Apart->currentText(), QString::fromLatin1(row.apart));
                EXPECT_EQ(form().Bpart->text(), QString::fromLatin1(row.bpart));
            } else {
                EXPECT_EQ(sim().frames(), row.frames);
                EXPECT_EQ(form().Bpart->text(), QStringLiteral("none"));
            }
        }
    }
}

TEST_F(TrayTest, ItemsFollowTheSettingsAndWorkWhileThePanelIsHidden) {
    openPort(kSettings);
    // Hidden and disabled, as the panel is in the tray during another exchange.
    form().hide();
    form().setEnabled(false);
    EXPECT_EQ(item("IN3")->text(), QStringLiteral("ゲーム(&3)"));
    EXPECT_FALSE(item("C5")->isVisible());
    EXPECT_TRUE(item("C6")->isVisible());
    EXPECT_EQ(item("C6")->text(), QStringLiteral("6(&6)"));
    sim().clearFrames();
    item("C4")->trigger();
    EXPECT_EQ(sim().frames(), Frames{"CTBD041 \r"});
}

TEST_F(TrayTest, BandItemsSelectTheBandAndMarkTheirItem) {
    openPort(kSettings);
    sim().clearFrames();
    item("PBS")->trigger();
    EXPECT_TRUE(form().BS->isChecked());
    EXPECT_TRUE(item("PBS")->isChecked());
    EXPECT_FALSE(item("PDigital")->isChecked());
    // The BS settings are loaded: its own channel number and the caption the digital band hid.
    EXPECT_TRUE(item("C5")->isVisible());
    item("C4")->trigger();
    EXPECT_EQ(sim().frames(), Frames{"CBSD141 \r"});

    // Back to a band by its item, and once more to the same one: still marked, nothing sent.
    item("PDigital")->trigger();
    item("PDigital")->trigger();
    EXPECT_TRUE(form().Digital->isChecked());
    EXPECT_TRUE(item("PDigital")->isChecked());
    EXPECT_FALSE(item("PBS")->isChecked());
    EXPECT_FALSE(item("C5")->isVisible());
    EXPECT_EQ(sim().frames(), Frames{"CBSD141 \r"});
}

TEST_F(TrayTest, MinimisingGoesToTheTrayAndADoubleClickComesBack) {
    form().TrayAvailable = [] { return true; };
    showPanel();
    const QPoint place = form().pos();
    sim().clearFrames();

    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, 5s));
    EXPECT_TRUE(form().TrayIcon1->isVisible());
    EXPECT_EQ(form().TrayIcon1->toolTip(), QStringLiteral("ORBEL Controler"));
    EXPECT_FALSE(form().TrayIcon1->icon().isNull());

    // A single click does nothing.
    Q_EMIT form().TrayIcon1->activated(QSystemTrayIcon::Trigger);
    pumpFor(std::chrono::milliseconds{QApplication::doubleClickInterval() + 100});
    EXPECT_FALSE(form().isVisible());

    Q_EMIT form().TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().isMinimized());
    EXPECT_FALSE(form().TrayIcon1->isVisible());
    EXPECT_EQ(form().pos(), place);
    // Restoring sends no query and changes no state.
    pumpFor(200ms);
    EXPECT_EQ(sim().frames(), Frames{});
}

TEST_F(TrayTest, TwoPlainActivationsWithinTheIntervalRestore) {
    form().TrayAvailable = [] { return true; };
    showPanel();
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, 5s));
    Q_EMIT form().TrayIcon1->activated(QSystemTrayIcon::Trigger);
    Q_EMIT form().TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form().isVisible());
}

TEST_F(TrayTest, WithoutATrayThePanelStaysMinimisedInTheTaskbar) {
    bool tray = false;
    form().TrayAvailable = [&] { return tray; };
    showPanel();
    form().showMinimized();
    pumpFor(100ms);
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().isMinimized());
    EXPECT_FALSE(form().TrayIcon1->isVisible());

    // A tray host that goes away while the panel is in it hands the panel back to the taskbar.
    form().showNormal();
    tray = true;
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, 5s));
    tray = false;
    ASSERT_TRUE(pumpUntil([&] { return form().isVisible(); }, 5s));
    EXPECT_TRUE(form().isMinimized());
    EXPECT_FALSE(form().TrayIcon1->isVisible());
}

TEST_F(TrayTest, ExitItemAsksAndStaysInTheTrayOnNo) {
    form().TrayAvailable = [] { return true; };
    showPanel();
    form().showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !form().isVisible(); }, 5s));
    {
        BoxAnswerer answerer(QMessageBox::No);
        item("N24")->trigger();
        ASSERT_EQ(answerer.boxes().size(), 1u);
        EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("終了しますか？"));
    }
    EXPECT_TRUE(form().TrayIcon1->isVisible());
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(sim().portCloses(), 0u);
    {
        BoxAnswerer answerer(QMessageBox::Yes);
        item("N24")->trigger();
        ASSERT_EQ(answerer.boxes().size(), 1u);
    }
    EXPECT_TRUE(sim().waitForPortCloses(1, 5s));
}

TEST(TrayActivationTest, TwoActivationsWithinTheIntervalAreADoubleClick) {
    using Clock = TrayActivation::Clock;
    const Clock::time_point t0{};
    const struct {
        const char* name;
        std::vector<std::chrono::milliseconds> at;
        std::vector<bool> doubleClicks;
    } rows[] = {
        {"one alone", {0ms}, {false}},
        {"two within", {0ms, 400ms}, {false, true}},
        {"two on the edge", {0ms, 500ms}, {false, true}},
        {"two too far apart", {0ms, 501ms}, {false, false}},
        {"three: the third starts anew", {0ms, 100ms, 200ms}, {false, true, false}},
        {"late second starts a new pair", {0ms, 900ms, 1000ms}, {false, false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TrayActivation clicks;
        std::vector<bool> got;
        for (auto offset : row.at) {
            got.push_back(clicks.Activated(t0 + offset, 500ms));
        }
        EXPECT_EQ(got, row.doubleClicks);
    }
    // A double click the host reported itself takes the plain activation before it along.
    TrayActivation clicks;
    EXPECT_FALSE(clicks.Activated(t0, 500ms));
    clicks.DoubleClicked();
    EXPECT_FALSE(clicks.Activated(t0 + 100ms, 500ms));
}

} // namespace
