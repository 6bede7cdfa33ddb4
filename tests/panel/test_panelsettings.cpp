// What the main panel reads from the settings file, read through the real settings-file class.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <ostream>

#include "Cp932.h"
#include "PanelSettings.h"

using namespace panelsettings;

namespace {

// Checks how the panel's settings are derived: INI text is written to a temporary directory and
// read back by ReadPanelSettings for one band letter, and the helpers for reply timeout, band
// letter, access keys and colours are called directly. The fixture gives each file test its own
// empty directory, so a test that wants settings has to call write() before reading.
class PanelSettingsFile : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("orbel-controler.INI")); }
    void write(const QString& text) {
        // The QFile is local, so its destructor flushes and closes it before the caller reads the
        // path. A failed ASSERT here returns from this helper only; the test itself runs on.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ToCp932(text));
    }

private:
    QTemporaryDir dir_;
};

TEST_F(PanelSettingsFile, MissingFileGivesEveryDefault) {
    const PanelSettings s = ReadPanelSettings(path(), u'D');
    // Inputs and channels are numbered from 1 in their captions but stored from index 0, hence n -
    // 1.
    for (int n = 1; n <= kInputCount; ++n) {
        EXPECT_EQ(s.inputCaptions[n - 1], QStringLiteral("入力%1").arg(n));
    }
    for (int n = 1; n <= kChannelCount; ++n) {
        EXPECT_EQ(s.channelCaptions[n - 1], QString::number(n));
        EXPECT_TRUE(s.channelNumbers[n - 1].isEmpty());
    }
    EXPECT_TRUE(s.tvGuideUrl.isEmpty());
    EXPECT_EQ(s.line.portNumber, 1);
    EXPECT_EQ(s.line.timeout, std::chrono::milliseconds{3000});
    EXPECT_EQ(s.formColor, 16763080);
    EXPECT_EQ(s.manualColor, 13172680);
    EXPECT_EQ(s.resultColor, 13158655);
}

TEST_F(PanelSettingsFile, ReadsOnlyTheSelectedBandAndKeepsEmptyValues) {
    // Caption keys end in the band letter, and number keys add an N after it: CH1D and CH1DN
    // belong to band D, CH1B and CH1BN to band B.
    write(QStringLiteral("[CAPTION]\r\nIN3=ＢＳ録画\r\nCH1D=ＮＨＫ\r\nCH3D=\r\nCH1B=BS1\r\n"
                         "[CHNUMBER]\r\nCH1DN=011\r\nCH12DN=12345\r\nCH1BN=101\r\n"
                         "[TVGUIDE]\r\nURL=http://guide.example/\r\n"
                         "[COMM]\r\nPORT=7\r\nTIMEOUT=4\r\n"
                         "[COLOR]\r\nFORM=0xFFC8C8\r\nMANUAL=$FF\r\nRESULT=pink\r\n"));

    const PanelSettings d = ReadPanelSettings(path(), u'D');
    EXPECT_EQ(d.inputCaptions[0], QStringLiteral("入力1"));
    EXPECT_EQ(d.inputCaptions[2], QStringLiteral("ＢＳ録画"));
    EXPECT_EQ(d.channelCaptions[0], QStringLiteral("ＮＨＫ"));
    EXPECT_EQ(d.channelCaptions[1], QStringLiteral("2"));
    // Present but empty is not the default.
    EXPECT_EQ(d.channelCaptions[2], QString());
    EXPECT_EQ(d.channelNumbers[0], QStringLiteral("011"));
    // CH2DN is not in the file, and a channel number without a key is empty, unlike a caption,
    // which falls back to its number.
    EXPECT_EQ(d.channelNumbers[1], QString());
    EXPECT_EQ(d.channelNumbers[11], QStringLiteral("12345"));
    EXPECT_EQ(d.tvGuideUrl, QStringLiteral("http://guide.example/"));
    EXPECT_EQ(d.line.portNumber, 7);
    // TIMEOUT is a step count, not a time: 3000 + 4 * 500 = 5000 ms.
    EXPECT_EQ(d.line.timeout, std::chrono::milliseconds{5000});
    EXPECT_EQ(d.formColor, 16763080);
    // The $ prefix marks hexadecimal, so $FF is 255; "pink" is no number and gives the default
    // colour.
    EXPECT_EQ(d.manualColor, 255);
    EXPECT_EQ(d.resultColor, kDefaultResultColor);

    const PanelSettings b = ReadPanelSettings(path(), u'B');
    EXPECT_EQ(b.channelCaptions[0], QStringLiteral("BS1"));
    // The empty CH3D belongs to band D alone, so band B still gets the default caption.
    EXPECT_EQ(b.channelCaptions[2], QStringLiteral("3"));
    EXPECT_EQ(b.channelNumbers[0], QStringLiteral("101"));
    EXPECT_EQ(b.channelNumbers[11], QString());
}

struct TimeoutCase {
    const char* name;
    int choice;
    int milliseconds;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelReplyTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(PanelReplyTimeoutTest, HeldWithinHalfASecondAndAMinute) {
    EXPECT_EQ(ReplyTimeoutFor(GetParam().choice), GetParam().milliseconds);
}

// Each step is 500 ms around 3000: -5 gives exactly 500 and 114 exactly 60000, while -6 and 115
// fall outside and are clamped. The INT_MAX and INT_MIN cases require that the arithmetic does not
// wrap before the clamp.
INSTANTIATE_TEST_SUITE_P(
    Choices, PanelReplyTimeoutTest,
    ::testing::Values(TimeoutCase{"Shortest", 0, 3000}, TimeoutCase{"Longest", 4, 5000},
                      TimeoutCase{"MinusOne", -1, 2500}, TimeoutCase{"LowestKept", -5, 500},
                      TimeoutCase{"BelowLowest", -6, 500}, TimeoutCase{"HighestKept", 114, 60000},
                      TimeoutCase{"AboveHighest", 115, 60000},
                      TimeoutCase{"Overflowing", INT_MAX, 60000},
                      TimeoutCase{"Underflowing", INT_MIN, 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelSettingsNames, BandLetterLastCheckedWins) {
    EXPECT_EQ(BandLetter(true, false, false, false), u'A');
    EXPECT_EQ(BandLetter(false, true, false, false), u'D');
    EXPECT_EQ(BandLetter(false, false, true, false), u'B');
    EXPECT_EQ(BandLetter(false, false, false, true), u'C');
    // The arguments stand for A, D, B and C in that order; with A and B both set the later one
    // wins, and with none set the result is D.
    EXPECT_EQ(BandLetter(true, false, true, false), u'B');
    EXPECT_EQ(BandLetter(false, false, false, false), u'D');
}

TEST(PanelSettingsNames, AccessKeys) {
    // From the tenth channel on the keys are letters, so each stays a single keystroke.
    const char* const channel[] = {"(&1)", "(&2)", "(&3)", "(&4)", "(&5)", "(&6)",
                                   "(&7)", "(&8)", "(&9)", "(&A)", "(&B)", "(&C)"};
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(ChannelAccelerator(n), QString::fromLatin1(channel[n - 1])) << n;
    }
    EXPECT_EQ(InputAccelerator(7), QStringLiteral("(&7)"));
}

TEST(PanelSettingsColours, BlueInTheHighByte) {
    // 16763080 is 0xFFC8C8: blue 0xFF, green 0xC8, red 0xC8 in the low byte.
    EXPECT_EQ(ColorFromBgr(16763080), QColor(200, 200, 255));
    EXPECT_EQ(ColorFromBgr(13172680), QColor(200, 255, 200));
    EXPECT_EQ(ColorFromBgr(13158655), QColor(255, 200, 200));
    // Bits above the colour are ignored, whatever a hand-edited file holds.
    EXPECT_EQ(ColorFromBgr(0x7f0000ff), QColor(255, 0, 0));
    // -1 has every bit set, so the low 24 bits give white.
    EXPECT_EQ(ColorFromBgr(-1), QColor(255, 255, 255));
    EXPECT_EQ(BgrFromColor(QColor(200, 200, 255)), 16763080);
}

} // namespace
