/*
 * Checks the conversion between Qt text and code page 932 in both directions. One table feeds
 * ToCp932 and compares bytes, another feeds FromCp932 and compares text, and a last test sends one
 * string through both. The tables fix what happens to input that has no counterpart: encoding
 * writes a question mark, decoding writes U+FFFD, and the characters around it survive.
 */
#include <gtest/gtest.h>

#include "Cp932.h"

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// A size of -1 makes QByteArray measure up to the first zero byte; data that holds a zero byte
// must pass its size, as the nulByte row does with 3.
QByteArray B(const char* bytes, qsizetype size = -1) {
    return QByteArray(bytes, size);
}

struct EncodeCase {
    const char* name;
    QString text;
    QByteArray bytes;
};
// GoogleTest finds this by argument type and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Cp932Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Cp932Encode, GivesWindowsBytes) {
    const EncodeCase& c = GetParam();
    // Compares hex text, so a failure shows readable byte values instead of garbled characters.
    EXPECT_EQ(ToCp932(c.text).toHex(' '), c.bytes.toHex(' '));
}

// Half of a surrogate pair followed by an ordinary letter: the half turns into one question mark
// and the x after it must not be swallowed.
const QString kLoneSurrogate = QString(QChar(0xD800)) + u'x';

// The emoji takes two UTF-16 units but gives a single question mark, so replacement goes by
// character, not by unit. The names become part of the test names, so they may hold only letters
// and digits and must differ.
INSTANTIATE_TEST_SUITE_P(Table, Cp932Encode,
                         testing::Values(EncodeCase{"ascii", U("PORT=1"), B("PORT=1")},
                                         EncodeCase{"halfWidthKana", U("ｱ"), B("\xB1")},
                                         // The half-width range's two ends.
                                         EncodeCase{"halfWidthKanaFirst", U("｡"), B("\xA1")},
                                         EncodeCase{"halfWidthKanaLast", U("ﾊﾟ"), B("\xCA\xDF")},
                                         EncodeCase{"hiragana", U("あ"), B("\x82\xA0")},
                                         EncodeCase{"kanjiFullWidthDigit", U("入力１"),
                                                    B("\x93\xFC\x97\xCD\x82\x50")},
                                         EncodeCase{"necSpecial", U("①"), B("\x87\x40")},
                                         EncodeCase{"fullWidthTilde", U("～"), B("\x81\x60")},
                                         EncodeCase{"emDash", U("a—b"), B("a?b")},
                                         EncodeCase{"emoji", U("😀入"), B("?\x93\xFC")},
                                         EncodeCase{"loneSurrogate", kLoneSurrogate, B("?x")},
                                         EncodeCase{"mixed", U("①—①"), B("\x87\x40?\x87\x40")}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString text;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Cp932Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Cp932Decode, GivesTextWithReplacementForInvalidBytes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(FromCp932(c.bytes), c.text);
}

// After a lead byte without a valid partner, the second byte decides: 85 40 gives U+FFFD and keeps
// the "@", while FC FC is replaced as a whole by one U+FFFD. Some literals are split before a "b"
// because a hex escape would otherwise take that letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Cp932Decode,
    testing::Values(DecodeCase{"ascii", B("CH1A=1"), U("CH1A=1")},
                    DecodeCase{"halfWidthKana", B("\xB1"), U("ｱ")},
                    // The half-width range's two ends, and the bytes either side, alone and
                    // beside a byte that is no character (the byte-by-byte path).
                    DecodeCase{"halfWidthKanaFirst", B("\xA1"), U("｡")},
                    DecodeCase{"halfWidthKanaLast", B("\xCA\xDF"), U("ﾊﾟ")},
                    DecodeCase{"halfWidthKanaFirstBesideInvalid", B("\xFF\xA1"), U("\uFFFD｡")},
                    DecodeCase{"halfWidthKanaLastBesideInvalid", B("\xCA\xDF\xFF"), U("ﾊﾟ\uFFFD")},
                    DecodeCase{"byteBeforeHalfWidthKana", B("\xA0\xB1"), U("\uFFFDｱ")},
                    DecodeCase{"kanjiFullWidthDigit", B("\x93\xFC\x97\xCD\x82\x50"), U("入力１")},
                    DecodeCase{"necSpecial", B("\x87\x40"), U("①")},
                    DecodeCase{"byteFF",
                               B("a\xFF"
                                 "b"),
                               U("a\uFFFDb")},
                    DecodeCase{"byte80", B("\x80"), U("\uFFFD")},
                    DecodeCase{"leadAtEnd", B("a\x81"), U("a\uFFFD")},
                    // A lead byte before a line end must not swallow the line end.
                    DecodeCase{"leadBeforeLineEnd",
                               B("\x81\n"
                                 "b"),
                               U("\uFFFD\nb")},
                    DecodeCase{"unassignedPairAsciiTrail", B("\x85\x40"), U("\uFFFD@")},
                    DecodeCase{"unassignedPairHighTrail", B("\xFC\xFC"), U("\uFFFD")},
                    DecodeCase{"validAfterInvalid", B("\xFF\x82\xA0"), U("\uFFFDあ")},
                    DecodeCase{"validPairAfterUnassignedPair", B("\xFC\xFC\x82\xA0\x87\x40\xFF"),
                               U("\uFFFDあ①\uFFFD")},
                    DecodeCase{"nulByte", B("a\0b", 3), QString::fromUtf16(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds only characters that the code page has; an em dash would come back as a question mark and
// break the equality.
TEST(Cp932, RoundTripKeepsEveryCharacterItCanHold) {
    const QString text = U("入力１①｡ｱﾊﾟあ～ABC ;=[]\\");
    EXPECT_EQ(FromCp932(ToCp932(text)), text);
}

} // namespace
