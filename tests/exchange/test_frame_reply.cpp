// The command frame and the judging of replies, as tables of cases.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "Frame.h"
#include "Reply.h"

using exchange::BuildFrame;
using exchange::JudgeReply;
using exchange::ReplyBytes;
using exchange::ReplyCollector;
using exchange::ReplyKind;
using exchange::ReplyText;

namespace {

// Up to four bytes, the rest zero, as the reply buffer holds them.
ReplyBytes Reply(const std::string& bytes) {
    // Value-initialising the array sets every byte to zero, and the tests lean on that: a one-byte
    // reply is judged with a zero as its second byte, and ReplyText stops at the first zero.
    ReplyBytes reply{};
    // The count is the smaller of the two sizes, so a longer string is cut without notice instead
    // of writing past the array. "OKAY" and "ERR\r" fill it completely and leave no zero at the
    // end.
    std::memcpy(reply.data(), bytes.data(), std::min<std::size_t>(bytes.size(), reply.size()));
    return reply;
}

struct FrameCase {
    const char* name;
    QString code;
    QString parameter;
    QByteArray frame;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, NineBytesPaddedAndEndedByCarriageReturn) {
    const FrameCase& c = GetParam();
    const QByteArray frame = BuildFrame(c.code, c.parameter);
    EXPECT_EQ(frame.size(), 9);
    // Both sides are compared as spaced hex, so a failure shows the carriage return, the padding
    // and the bytes of code page 932 legibly.
    EXPECT_EQ(frame.toHex(' ').toStdString(), c.frame.toHex(' ').toStdString());
}

// Code and parameter each fill a field of four bytes, cut or padded with spaces on its own, before
// the carriage return: "AB" and "1" give "AB  1   \r". The cut may split a character: "1入力" takes
// 1 + 2 + 2 = 5 bytes, so 0x97, the first half of the last character, is sent alone. The lambda at
// the end supplies the test names, which GoogleTest requires to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(FrameCase{"OneCharacter", "POWR", "1", QByteArray("POWR1   \r")},
                      FrameCase{"FourCharacters", "VOLM", "0025", QByteArray("VOLM0025\r")},
                      FrameCase{"PaddedByCaller", "CHUP", "-   ", QByteArray("CHUP-   \r")},
                      FrameCase{"LongParameterCut", "CTBD", "12345", QByteArray("CTBD1234\r")},
                      FrameCase{"EmptyParameter", "POWR", "", QByteArray("POWR    \r")},
                      FrameCase{"EmptyCode", "", "", QByteArray("        \r")},
                      FrameCase{"ShortCode", "AB", "1", QByteArray("AB  1   \r")},
                      FrameCase{"LongCodeCut", "VOLUME", "?", QByteArray("VOLU?   \r")},
                      // Code page 932: two bytes a character, cut after the fourth byte.
                      FrameCase{"Cp932ParameterCutByBytes", "IAVD", QStringLiteral("入力1"),
                                QByteArray("IAVD\x93\xfc\x97\xcd\r")},
                      FrameCase{"Cp932HalfCharacter", "IAVD", QStringLiteral("1入力"),
                                QByteArray("IAVD1\x93\xfc\x97\r")}),
    [](const auto& info) { return std::string(info.param.name); });

struct JudgeCase {
    const char* name;
    QString code;
    std::string reply;
    ReplyKind kind;
    // An empty optional is an expectation too: the reply must yield no volume. The same holds for
    // power below.
    std::optional<int> volume;
    std::optional<int> power;
};

void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.name;
}

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, FirstRuleThatApplies) {
    const JudgeCase& c = GetParam();
    const exchange::Judgement j = JudgeReply(c.code, Reply(c.reply));
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.volume, c.volume);
    EXPECT_EQ(j.power, c.power);
}

constexpr auto V = ReplyKind::Value;

// ERR and OK go before the value rule, and OK is matched on two bytes, so "OKAY" is accepted,
// while "ER\r" falls short of ERR. A volume is 10 * (first - '0') + (second - '0'), or the first
// digit alone if a carriage return follows. Nothing checks for digits: "ER" gives 10 * 21 + 34 =
// 244, a lone "7" gives 70 - 48 = 22, and 0xFF gives -1 - 48 = -49.
INSTANTIATE_TEST_SUITE_P(
    Replies, JudgeTest,
    ::testing::Values(
        JudgeCase{"PowerOn", "POWR", "1\r", V, std::nullopt, 1},
        JudgeCase{"PowerOff", "POWR", "0\r", V, std::nullopt, 0},
        JudgeCase{"PowerAnythingElseIsOn", "POWR", "X\r", V, std::nullopt, 1},
        JudgeCase{"PowerOkChangesNothing", "POWR", "OK\r", ReplyKind::Accepted, {}, {}},
        JudgeCase{"VolumeTwoDigits", "VOLM", "25\r", V, 25, std::nullopt},
        JudgeCase{"VolumeOneDigit", "VOLM", "7\r", V, 7, std::nullopt},
        JudgeCase{"VolumeFirstTwoBytesOnly", "VOLM", "123\r", V, 12, std::nullopt},
        // One byte and nothing after it: the second byte is the buffer's zero.
        JudgeCase{"VolumeWithoutCarriageReturn", "VOLM", "7", V, 70 - '0', std::nullopt},
        JudgeCase{"VolumeOkChangesNothing", "VOLM", "OK\r", ReplyKind::Accepted, {}, {}},
        JudgeCase{"ErrBeforeValue", "VOLM", "ERR\r", ReplyKind::Refused, {}, {}},
        JudgeCase{"ErrForAnyCode", "CTBD", "ERR\r", ReplyKind::Refused, {}, {}},
        JudgeCase{"ErIsAValue", "VOLM", "ER\r", V, 10 * ('E' - '0') + ('R' - '0'), {}},
        JudgeCase{"OkayIsOk", "POWR", "OKAY", ReplyKind::Accepted, {}, {}},
        // Bytes are signed: 0xFF is -1, not 255.
        JudgeCase{"SignedByteOne", "VOLM", "\xff\r", V, -1 - '0', std::nullopt},
        JudgeCase{"SignedBytesTwo", "VOLM", "\x80\x80", V, 10 * (-128 - '0') + (-128 - '0'), {}},
        JudgeCase{"HighDigits", "VOLM", "99\r", V, 99, std::nullopt},
        JudgeCase{"CodeComparedOnFourCharacters", "VOLMX", "25\r", V, 25, std::nullopt},
        JudgeCase{"OtherCodeValueIgnored", "CTBD", "25\r", V, std::nullopt, std::nullopt},
        JudgeCase{"ShortCodeIsNotPower", "POW", "0\r", V, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyTextTest, EndsAtFirstZeroAndKeepsCarriageReturn) {
    EXPECT_EQ(ReplyText(Reply("OK\r")), QStringLiteral("OK\r"));
    EXPECT_EQ(ReplyText(Reply("ERR\r")), QStringLiteral("ERR\r"));
    // The length is passed explicitly because a string built from the bare literal would end at
    // the zero, and the "B" behind it would never be put to the test.
    EXPECT_EQ(ReplyText(Reply(std::string("A\0B", 3))), QStringLiteral("A"));
    EXPECT_EQ(ReplyText(Reply("")), QString());
    EXPECT_EQ(ReplyText(Reply("\x82\xa0\r")), QStringLiteral("あ\r"));
    // A lone lead byte is no character of code page 932: shown, not a crash.
    EXPECT_EQ(ReplyText(Reply("\x82")), QString(QChar::ReplacementCharacter));
}

// What may stand in a parameter that goes on the line: the printable characters, up to both ends
// of each control range (C0 and DEL, C1) and the code page's last half-width kana.
TEST(ParameterCheck, RefusesEachControlRangeToItsEndsAndTakesWhatLiesBetween) {
    using exchange::ParameterFault;
    // The limit counts bytes of code page 932, not characters: "テス" is 2 + 2 = 4 bytes and fits,
    // while "テスa" has only three characters but 5 bytes. The nul row is a string of one character,
    // not an empty one.
    const struct {
        const char* name;
        QString parameter;
        ParameterFault fault;
    } rows[] = {
        {"nul", QString(QChar(0x00)), ParameterFault::ControlCharacter},
        {"lastC0", QString(QChar(0x1F)), ParameterFault::ControlCharacter},
        {"space", QStringLiteral(" "), ParameterFault::None},
        {"tilde", QStringLiteral("~"), ParameterFault::None},
        {"delete", QString(QChar(0x7F)), ParameterFault::ControlCharacter},
        {"deleteAfterDigits", QStringLiteral("12") + QChar(0x7F), ParameterFault::ControlCharacter},
        {"firstC1", QString(QChar(0x80)), ParameterFault::ControlCharacter},
        {"lastC1", QString(QChar(0x9F)), ParameterFault::ControlCharacter},
        {"lastHalfWidthKana", QStringLiteral("ﾊﾟ"), ParameterFault::None},
        {"fourBytes", QStringLiteral("テス"), ParameterFault::None},
        {"fiveBytes", QStringLiteral("テスa"), ParameterFault::TooLong},
        {"outsideTheCodePage", QStringLiteral("é"), ParameterFault::NotInCp932},
    };
    for (const auto& row : rows) {
        // The trace names the row in a failure message, since all rows share one test; EXPECT_EQ
        // lets the remaining rows run after a failure.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchange::CheckParameter(row.parameter), row.fault);
    }
}

// Pieces as receive events bring them: taken whole while the reply fits, and an overflowing
// piece ends the reply without being taken, as do all pieces after it.
TEST(ReplyCollectorTest, TakesPiecesWhileTheyFit) {
    ReplyCollector reply;
    EXPECT_TRUE(reply.Add("25", 2));
    EXPECT_TRUE(reply.Add("\r", 1));
    // Reading the bytes midway does not end the collecting: the next piece is still taken.
    EXPECT_EQ(ReplyText(reply.Bytes()), QStringLiteral("25\r"));
    EXPECT_TRUE(reply.Add("X", 1));
    // 2 + 1 + 1 = 4 bytes fill the buffer exactly, which is not yet an overflow.
    EXPECT_EQ(reply.Length(), 4);
    EXPECT_FALSE(reply.Overflowed());

    ReplyCollector overflow;
    EXPECT_TRUE(overflow.Add("OK#", 3));
    // 3 + 2 = 5 bytes exceed the four. The piece is refused as a whole, although its first byte
    // would still have fitted, so the length stays 3.
    EXPECT_FALSE(overflow.Add("#\r", 2));
    EXPECT_TRUE(overflow.Overflowed());
    // An empty piece would fit at any length, so its refusal shows that the overflow is remembered
    // and not worked out anew from the sizes.
    EXPECT_FALSE(overflow.Add("", 0));
    EXPECT_EQ(overflow.Length(), 3) << "the overflowing piece is left unread";
}

} // namespace
