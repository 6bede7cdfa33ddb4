// The panel's keys against the simulated television: what each sends, or writes into the manual
// panel when the keys only fill in the command; power, off-timer, bands and channels.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <ostream>
#include <string>
#include <vector>

#include "PanelTvTest.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;
using Frames = std::vector<std::string>;

namespace {

const QString kUndefined = QStringLiteral("チャンネル番号未定義です.");

// Terrestrial digital numbers for two channel keys; the others have none.
const QString kChannelSettings =
    QStringLiteral("[CHNUMBER]\r\nCH1DN=011\r\nCH12DN=1234\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n");

struct KeyRow {
    const char* key;
    Frames frames;     // BtnSel not ticked; the television is on at volume 20
    int apartIndex;    // BtnSel ticked
    const char* apart; // the item's text
    const char* bpart;
};

const KeyRow kKeyRows[] = {
    {"Power", {"POWR?   \r", "POWR0   \r"}, 0, "POWR", "0"},
    {"ModeTV", {"ITVD-   \r", "VOLM?   \r"}, 2, "ITVD", "-"},
    {"ModeIN1", {"IAVD1   \r", "VOLM?   \r"}, 3, "IAVD", "1"},
    {"ModeIN2", {"IAVD2   \r", "VOLM?   \r"}, 3, "IAVD", "2"},
    {"ModeIN3", {"IAVD3   \r", "VOLM?   \r"}, 3, "IAVD", "3"},
    {"ModeIN4", {"IAVD4   \r", "VOLM?   \r"}, 3, "IAVD", "4"},
    {"ModeIN5", {"IAVD5   \r", "VOLM?   \r"}, 3, "IAVD", "5"},
    {"ModeIN6", {"IAVD6   \r", "VOLM?   \r"}, 3, "IAVD", "6"},
    {"ModeIN7", {"IAVD7   \r", "VOLM?   \r"}, 3, "IAVD", "7"},
    {"Button1", {"ITGD-   \r", "VOLM?   \r"}, 1, "ITGD", "-"},
    {"Button3", {"AVMD0   \r"}, 17, "AVMD", "0"},
    {"Button7", {"WIDE0   \r"}, 19, "WIDE", "0"},
    {"Button8", {"ACSU0   \r"}, 21, "ACSU", "0"},
    {"Button9", {"ACHA-   \r"}, 22, "ACHA", "-"},
    {"Button10", {"OFTM1   \r"}, 23, "OFTM", "1"},
    {"Button4", {"MUTE0   \r"}, 20, "MUTE", "0"},
    {"Button11", {"CHUP-   \r"}, 12, "CHUP", "-"},
    {"Button12", {"CHDW-   \r"}, 13, "CHDW", "-"},
    {"CH1", {"CTBD011 \r"}, 11, "CTBD", "011"},
    {"CH12", {"CTBD1234\r"}, 11, "CTBD", "1234"},
};

struct Branch {
    const char* name;
    bool btnSel;
    bool click; // a click on the key, or PressKey
};
void PrintTo(const Branch& b, std::ostream* os) {
    *os << b.name;
}

class PanelKeyTable : public PanelTvTest, public ::testing::WithParamInterface<Branch> {
protected:
    void press(const char* key) {
        if (GetParam().click) {
            auto* button = form().findChild<QPushButton*>(QString::fromLatin1(key));
            ASSERT_NE(button, nullptr);
            button->click();
        } else {
            ASSERT_TRUE(form().PressKey(QString::fromLatin1(key)));
        }
    }
};

TEST_P(PanelKeyTable, EveryKeySendsOrFillsTheManualPanel) {
    const Branch& branch = GetParam();
    openPort(kChannelSettings); // no power state reported yet
    form().BtnSel->setChecked(branch.btnSel);
    for (const KeyRow& row : kKeyRows) {
        SCOPED_TRACE(row.key);
        sim().clearFrames();
        // Each key starts at the same point; an earlier key's echoed volume has no say here.
        TForm1Access::SetOffTimerStep(form(), 0);
        TForm1Access::SetVolumeArmed(form(), false);
        form().Apart->setCurrentIndex(-1);
        form().Apart->setEditText(QStringLiteral("none"));
        form().Bpart->setText(QStringLiteral("none"));
        press(row.key);
        if (branch.btnSel) {
            // Only the power key asks before it fills in: it must know which way to switch.
            const Frames want = row.frames.size() == 2 && row.frames[0] == "POWR?   \r"
                                    ? Frames{row.frames[0]}
                                    : Frames{};
            EXPECT_EQ(sim().frames(), want);
            EXPECT_EQ(form().Apart->currentIndex(), row.apartIndex);
            EXPECT_EQ(form().Apart->currentText(), QString::fromLatin1(row.apart));
            EXPECT_EQ(form().Bpart->text(), QString::fromLatin1(row.bpart));
        } else {
            EXPECT_EQ(sim().frames(), row.frames);
            EXPECT_EQ(form().Apart->currentText(), QStringLiteral("none"));
            EXPECT_EQ(form().Bpart->text(), QStringLiteral("none"));
            EXPECT_FALSE(form().Result->text().isEmpty());
        }
        EXPECT_TRUE(form().isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(Branches, PanelKeyTable,
                         ::testing::Values(Branch{"SendByClick", false, true},
                                           Branch{"FillByPressKey", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTvTest, PressKeyKnowsOnlyTheKeys) {
    openPort();
    for (const char* name : {"", "Button6", "Button13", "Volume", "Apart", "CH0", "ch13", "POWR"}) {
        EXPECT_FALSE(form().PressKey(QString::fromLatin1(name))) << name;
    }
    EXPECT_TRUE(sim().frames().empty());
}

// The power key asks first and switches the other way; a television that gave no value since
// the last answer keeps the state that answer left.
struct PowerCase {
    const char* name;
    int powerBefore;
    int tvPower;
    const char* reply; // nullptr: the television answers itself; "" silent
    const char* second;
    int powerAfter;
};
void PrintTo(const PowerCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelPowerKey : public PanelTvTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PanelPowerKey, QueriesThenSwitches) {
    const PowerCase& c = GetParam();
    tvsim::Options o = defaultOptions();
    o.power = c.tvPower;
    o.silent = c.reply != nullptr;
    startSim(o);
    openPort();
    TForm1Access::SetPowerState(form(), c.powerBefore);
    if (c.reply != nullptr && *c.reply != '\0') {
        QTimer::singleShot(50ms, [this, &c] { sim().sendRaw(c.reply); });
    }
    ASSERT_TRUE(form().PressKey(QStringLiteral("Power")));
    const Frames want = {"POWR?   \r", std::string("POWR") + c.second + "   \r"};
    EXPECT_EQ(sim().frames(), want);
    EXPECT_EQ(TForm1Access::PowerState(form()), c.powerAfter);
}

INSTANTIATE_TEST_SUITE_P(Replies, PanelPowerKey,
                         ::testing::Values(PowerCase{"Off", 255, 0, nullptr, "1", 0},
                                           PowerCase{"On", 255, 1, nullptr, "0", 1},
                                           PowerCase{"RefusedAfterOff", 0, 1, "ERR\r", "1", 0},
                                           PowerCase{"RefusedNeverKnown", 255, 1, "ERR\r", "0",
                                                     255},
                                           PowerCase{"NoReply", 255, 1, "", "0", 255}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTvTest, OffTimerCyclesOnlyWhenItSends) {
    openPort();
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(form().PressKey(QStringLiteral("Button10")));
    }
    const Frames cycle = {"OFTM1   \r", "OFTM2   \r", "OFTM3   \r", "OFTM4   \r",
                          "OFTM5   \r", "OFTM0   \r", "OFTM1   \r"};
    EXPECT_EQ(sim().frames(), cycle);
    EXPECT_EQ(TForm1Access::OffTimerStep(form()), 1);

    // Filled in at step 2 and sent by hand: the step stays, so the key sends "3" again.
    sim().clearFrames();
    TForm1Access::SetOffTimerStep(form(), 2);
    form().BtnSel->setChecked(true);
    ASSERT_TRUE(form().PressKey(QStringLiteral("Button10")));
    EXPECT_EQ(form().Apart->currentIndex(), 23);
    EXPECT_EQ(form().Bpart->text(), QStringLiteral("3"));
    EXPECT_EQ(TForm1Access::OffTimerStep(form()), 2);
    ASSERT_TRUE(form().PressKey(QStringLiteral("Button5")));
    EXPECT_EQ(TForm1Access::OffTimerStep(form()), 2);
    form().BtnSel->setChecked(false);
    ASSERT_TRUE(form().PressKey(QStringLiteral("Button10")));
    EXPECT_EQ(sim().frames(), (Frames{"OFTM3   \r", "OFTM3   \r"}));
    EXPECT_EQ(TForm1Access::OffTimerStep(form()), 3);
}

TEST_F(PanelTvTest, InputKeySendsTheVolumeQueryAfterARefusal) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    openPort();
    QTimer::singleShot(50ms, [this] { sim().sendRaw("ERR\r"); });
    ASSERT_TRUE(form().PressKey(QStringLiteral("ModeIN4")));
    EXPECT_EQ(sim().frames(), (Frames{"IAVD4   \r", "VOLM?   \r"}));
}

// Bands: code and command list item per band; the band's numbers come from the settings file
// at the change, which sends nothing.
struct BandCase {
    const char* button;
    const char* item;
    const char* frame;
    int apartIndex;
};
void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.button;
}

class PanelBand : public PanelTvTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(PanelBand, ChannelKeyUsesTheCheckedBand) {
    const BandCase& c = GetParam();
    openPort(QStringLiteral("[CAPTION]\r\nCH3A=A3\r\nCH3D=D3\r\nCH3B=B3\r\nCH3C=C3\r\n"
                            "[CHNUMBER]\r\nCH3AN=3\r\nCH3DN=011\r\nCH3BN=101\r\nCH3CN=200\r\n"
                            "[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n"));
    auto* button = form().findChild<QRadioButton*>(QString::fromLatin1(c.button));
    ASSERT_NE(button, nullptr);
    // A click on a band that is not checked yet; the checked one through PressKey.
    if (button->isChecked()) {
        ASSERT_TRUE(form().PressKey(QString::fromLatin1(c.button)));
    } else {
        button->click();
    }
    EXPECT_TRUE(button->isChecked());
    auto* item = form().findChild<QAction*>(QString::fromLatin1(c.item));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(form().CH3->text(), QString::fromLatin1(c.button).left(1) + u'3');
    EXPECT_TRUE(sim().frames().empty());

    ASSERT_TRUE(form().PressKey(QStringLiteral("CH3")));
    EXPECT_EQ(sim().frames(), Frames{c.frame});
    form().BtnSel->setChecked(true);
    ASSERT_TRUE(form().PressKey(QStringLiteral("CH3")));
    EXPECT_EQ(form().Apart->currentIndex(), c.apartIndex);
    EXPECT_EQ(form().Bpart->text(), QString::fromLatin1(c.frame + 4).trimmed());
    EXPECT_EQ(sim().frames().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Bands, PanelBand,
                         ::testing::Values(BandCase{"Analog", "PAnalog", "CAIR3   \r", 6},
                                           BandCase{"Digital", "PDigital", "CTBD011 \r", 11},
                                           BandCase{"BS", "PBS", "CBSD101 \r", 8},
                                           BandCase{"CS", "PCS", "CCSD200 \r", 9}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(PanelTvTest, BandChangeReadsTheSettingsFileAgain) {
    openPort(kChannelSettings);
    EXPECT_EQ(TForm1Access::ChannelNumbers(form())[0], QStringLiteral("011"));
    // Edited after the last load: the next band change picks it up.
    writeSettings(QStringLiteral("[CAPTION]\r\nCH1B=ＢＳ１\r\nCH2B=\r\n[CHNUMBER]\r\nCH1BN=101\r\n"
                                 "[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n"));
    form().BS->click();
    EXPECT_EQ(form().CH1->text(), QStringLiteral("ＢＳ１"));
    EXPECT_EQ(TForm1Access::ChannelNumbers(form())[0], QStringLiteral("101"));
    EXPECT_EQ(TForm1Access::ChannelNumbers(form())[11], QString());
    EXPECT_TRUE(form().PBS->isChecked());
    EXPECT_FALSE(form().PDigital->isChecked());
    EXPECT_TRUE(form().C1->isVisible());
    EXPECT_FALSE(form().C2->isVisible());
    EXPECT_TRUE(sim().frames().empty());
}

// A channel number that cannot be a parameter as it stands goes nowhere, in either mode: not to
// the line, where a carriage return would split the frame, nor into the manual panel, whose send
// would take it. The result area says why, in one line.
TEST_F(PanelTvTest, ChannelNumbersThatCannotBeAParameterAreRefusedInBothModes) {
    struct Row {
        const char* key;
        const char* why; // nullptr: no number at all
    };
    const Row rows[] = {
        {"CH2", nullptr},
        {"CH3", "制御文字があります"},     // a carriage return inside
        {"CH4", "制御文字があります"},     // an escape byte
        {"CH5", "4バイトを超えています"},  // five digits
        {"CH6", "4バイトを超えています"},  // three double-byte characters
        {"CH7", "送れない文字があります"}, // a byte that is no code page 932
    };
    openPort();
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[CHNUMBER]\r\nCH3DN=01\r2\r\nCH4DN=\x1b"
               "1\r\nCH5DN=12345\r\nCH6DN=\x82\xa0\x82\xa2\x82\xa4\r\nCH7DN=1\xff\r\n"
               "CH8DN=\x82\xa0\x82\xa2\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n");
    file.close();
    form().Analog->click();
    form().Digital->click();
    for (bool btnSel : {false, true}) {
        form().BtnSel->setChecked(btnSel);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.key) + (btnSel ? " filling" : " sending"));
            form().Apart->setCurrentIndex(4);
            form().Bpart->setText(QStringLiteral("kept"));
            ASSERT_TRUE(form().PressKey(QString::fromLatin1(row.key)));
            const QString want =
                row.why == nullptr
                    ? kUndefined
                    : QStringLiteral("チャンネル番号が使えません: %1. 設定画面で直してください.")
                          .arg(QString::fromUtf8(row.why));
            EXPECT_EQ(form().Result->text(), want);
            EXPECT_EQ(form().Apart->currentIndex(), 4);
            EXPECT_EQ(form().Bpart->text(), QStringLiteral("kept"));
        }
    }
    EXPECT_TRUE(sim().frames().empty());
    // Four bytes of double-byte characters fill the field exactly.
    form().BtnSel->setChecked(false);
    ASSERT_TRUE(form().PressKey(QStringLiteral("CH8")));
    EXPECT_EQ(sim().frames(), Frames{"CTBD\x82\xa0\x82\xa2\r"});
}

TEST_F(PanelTvTest, OnlyTheFirstChannelKeyLeavesTheResultWhenFilling) {
    openPort(QStringLiteral("[CHNUMBER]\r\nCH1DN=1\r\nCH2DN=2\r\n[COMM]\r\nPORT=1\r\n"));
    form().BtnSel->setChecked(true);
    form().Result->setText(QStringLiteral("before"));
    ASSERT_TRUE(form().PressKey(QStringLiteral("CH1")));
    EXPECT_EQ(form().Result->text(), QStringLiteral("before"));
    EXPECT_EQ(form().Bpart->text(), QStringLiteral("1"));
    ASSERT_TRUE(form().PressKey(QStringLiteral("CH2")));
    EXPECT_EQ(form().Result->text(), QString());
    EXPECT_EQ(form().Bpart->text(), QStringLiteral("2"));
    EXPECT_TRUE(sim().frames().empty());
}

} // namespace
