// The keys' rules that need no screen: the manual send's command, the off-timer cycle, the
// volume parameter, the bands, and what the TV-guide key may open.

#include <gtest/gtest.h>

#include <QFile>
#include <QKeySequence>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "Frame.h"
#include "ManualCommand.h"
#include "PanelKeys.h"

namespace {

struct ManualCase {
    const char* name;
    QString code;
    QString parameter;
    QString wantCode;
    QString wantParameter;
};
void PrintTo(const ManualCase& c, std::ostream* os) {
    *os << c.name;
}

class ManualCommandTest : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualCommandTest, CapitalisesAsciiOnlyPadsTheCodeAndCutsBoth) {
    const ManualCase& c = GetParam();
    const ManualCommand command = PrepareManualCommand(c.code, c.parameter);
    EXPECT_EQ(command.code, c.wantCode);
    EXPECT_EQ(command.parameter, c.wantParameter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualCommandTest,
    ::testing::Values(ManualCase{"LowerCase", QStringLiteral("powr"), QStringLiteral("1"),
                                 QStringLiteral("POWR"), QStringLiteral("1")},
                      ManualCase{"Empty", QString(), QString(), QStringLiteral("    "), QString()},
                      ManualCase{"ShortCodePadded", QStringLiteral("ab"), QStringLiteral("x"),
                                 QStringLiteral("AB  "), QStringLiteral("X")},
                      ManualCase{"SixBytesCut", QStringLiteral("volmxy"), QStringLiteral("0025"),
                                 QStringLiteral("VOLM"), QStringLiteral("0025")},
                      ManualCase{"LongParameterCut", QStringLiteral("CTBD"),
                                 QStringLiteral("12345"), QStringLiteral("CTBD"),
                                 QStringLiteral("1234")},
                      // Only "a" to "z": accented, full-width and kana letters stay as typed.
                      ManualCase{"NonAsciiKept", QStringLiteral("éｐｏ"), QStringLiteral("ａbｃ"),
                                 QStringLiteral("éｐｏ "), QStringLiteral("ａBｃ")},
                      ManualCase{"SymbolsKept", QStringLiteral("[a`{"), QStringLiteral("@z?-"),
                                 QStringLiteral("[A`{"), QStringLiteral("@Z?-")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManualCommandFrame, KanaCodeFillsItsFourBytes) {
    // Two kana of two bytes each fill the code field; the third kana does not fit.
    const ManualCommand command = PrepareManualCommand(QStringLiteral("あいう"), QString());
    const QByteArray frame = exchange::BuildFrame(command.code, command.parameter);
    EXPECT_EQ(frame, QByteArray("\x82\xa0\x82\xa2    \r", 9));
}

TEST(OffTimerCycle, SixStepsThenRoundAgain) {
    const char* const parameters[] = {"1", "2", "3", "4", "5", "0", "1"};
    int step = 0;
    for (const char* want : parameters) {
        EXPECT_EQ(panelkeys::OffTimerParameter(step), QString::fromLatin1(want)) << step;
        step = panelkeys::NextOffTimerStep(step);
    }
    EXPECT_EQ(step, 1);
    // A step out of its range restarts the cycle rather than sending a stray digit.
    EXPECT_EQ(panelkeys::OffTimerParameter(9), QStringLiteral("1"));
    EXPECT_EQ(panelkeys::NextOffTimerStep(-1), 1);
}

TEST(VolumeParameter, TwoZerosAndTwoDigits) {
    const std::pair<int, const char*> cases[] = {
        {0, "0000"}, {7, "0007"}, {25, "0025"}, {60, "0060"}};
    for (const auto& [position, want] : cases) {
        EXPECT_EQ(panelkeys::VolumeParameter(position), QString::fromLatin1(want)) << position;
    }
}

TEST(PowerParameter, SwitchesOnOnlyATelevisionKnownToBeOff) {
    EXPECT_EQ(panelkeys::PowerParameter(0), QStringLiteral("1"));
    EXPECT_EQ(panelkeys::PowerParameter(1), QStringLiteral("0"));
    EXPECT_EQ(panelkeys::PowerParameter(255), QStringLiteral("0"));
}

// A code that stands twice in the command list ("CCSD") selects its first item; one that stands
// nowhere selects none. (That every key's code stands there is checked where the keys are
// defined; the item each key selects, by the panel's tests.)
TEST(CommandList, ACodeThatStandsTwiceSelectsItsFirstItem) {
    const auto& list = panelkeys::kCommandList;
    const auto first = std::find(list.begin(), list.end(), "CCSD");
    const auto last = std::find(list.rbegin(), list.rend(), "CCSD");
    ASSERT_NE(last, list.rend());
    ASSERT_NE(first - list.begin(), list.rend() - last - 1) << "CCSD stands once";
    EXPECT_EQ(panelkeys::CommandListItem("CCSD"), first - list.begin());
    EXPECT_EQ(panelkeys::CommandListItem("NONE"), -1);
}

// Each band of the settings has its channel command; a letter that names no band is the digital
// band.
TEST(Bands, ChannelCommandPerLetter) {
    const std::pair<char, const char*> rows[] = {
        {'A', "CAIR"}, {'D', "CTBD"}, {'B', "CBSD"}, {'C', "CCSD"}, {'X', "CTBD"}};
    for (const auto& [letter, code] : rows) {
        const panelkeys::Band band = panelkeys::BandFor(QChar::fromLatin1(letter));
        EXPECT_STREQ(band.code, code) << letter;
    }
    for (const settingskeys::BandName& name : settingskeys::kBands) {
        EXPECT_EQ(panelkeys::BandFor(QChar(name.letter)).letter, QChar(name.letter));
    }
}

} // namespace

// Every shortcut is one key that Qt can parse, no two the same (a shortcut met twice is
// ambiguous and presses neither), and the README's and the man page's tables name each.
TEST(Shortcuts, AreDistinctKeysThatTheDocumentsName) {
    const auto read = [](const char* path) {
        QFile file(QStringLiteral(ORBEL_SOURCE_DIR "/") + QString::fromLatin1(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        return QString::fromUtf8(file.readAll());
    };
    const QString readme = read("README.md");
    const QStringList manLines = read("app/dist/orbel-controler.1.scd").split(u'\n');
    QSet<QKeySequence> seen;
    for (const panelkeys::Shortcut& row : panelkeys::kShortcuts) {
        SCOPED_TRACE(row.key);
        QString keys = QStringLiteral("`%1`").arg(QString::fromLatin1(row.key));
        QString manKeys = QString::fromLatin1(row.key);
        for (const char* key : {row.key, row.alternative}) {
            if (key == nullptr) {
                continue;
            }
            const QKeySequence sequence(QString::fromLatin1(key), QKeySequence::PortableText);
            EXPECT_EQ(sequence.count(), 1);
            EXPECT_NE(sequence[0].key(), Qt::Key_unknown);
            EXPECT_FALSE(seen.contains(sequence));
            seen.insert(sequence);
        }
        if (row.alternative != nullptr) {
            keys += QStringLiteral(" or `%1`").arg(QString::fromLatin1(row.alternative));
            manKeys += QStringLiteral(" or %1").arg(QString::fromLatin1(row.alternative));
        }
        const QString control = QString::fromLatin1(row.control);
        EXPECT_TRUE(readme.contains(QStringLiteral("| %1 | `%2` (").arg(keys, control)))
            << keys.toStdString();
        const QRegularExpression manRow(
            QStringLiteral("^%1 +%2 \\(").arg(QRegularExpression::escape(manKeys), control));
        EXPECT_TRUE(std::any_of(manLines.begin(), manLines.end(), [&](const QString& line) {
            return manRow.match(line).hasMatch();
        })) << manKeys.toStdString();
    }
}
