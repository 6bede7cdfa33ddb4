// Parsing a network line's address: the three notations, IPv6 in brackets, host names, the
// port's range at both ends, and a message that says what is wrong for each bad form.
#include <gtest/gtest.h>

#include "LineAddress.h"

using lineaddress::LineAddress;
using lineaddress::ParseLineAddress;
using lineaddress::Protocol;

struct GoodRow {
    const char* name;
    const char* text;
    Protocol protocol;
    const char* host;
    int port;
    const char* canonical;
};

class GoodAddress : public ::testing::TestWithParam<GoodRow> {};

// Checks both directions: the text is split into protocol, host and port, then Text() must rebuild
// the usual form, and parsing that form must give an equal address. A change to the parser or to
// Text() alone breaks the second half.
TEST_P(GoodAddress, ParsesToItsParts) {
    const GoodRow& row = GetParam();
    const auto parsed = ParseLineAddress(QString::fromUtf8(row.text));
    // ASSERT rather than EXPECT, because the lines below dereference the optional; a refused
    // address stops here and prints the parser's own message.
    ASSERT_TRUE(parsed.address) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.error.isEmpty());
    EXPECT_EQ(parsed.address->protocol, row.protocol);
    EXPECT_EQ(parsed.address->host.toStdString(), row.host);
    EXPECT_EQ(parsed.address->port, row.port);
    EXPECT_EQ(parsed.address->Text().toStdString(), row.canonical);
    // The usual form reads back as the same address.
    EXPECT_EQ(ParseLineAddress(parsed.address->Text()).address, parsed.address);
}

// The rows cover both ends of the port range, 1 and 65535, and the characters a zone may hold
// after the % (letters, digits, dot, underscore, hyphen). An underscore is accepted there but not
// in a host name, as the HostBadCharacter row below shows. The row names become test names, so
// they must be unique and hold only letters and digits, or underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, GoodAddress,
    ::testing::Values(
        GoodRow{"Bare", "192.168.1.20:3001", Protocol::Raw, "192.168.1.20", 3001,
                "192.168.1.20:3001"},
        GoodRow{"Socket", "socket://tv.local:10002", Protocol::Raw, "tv.local", 10002,
                "tv.local:10002"},
        GoodRow{"Rfc2217", "rfc2217://ser2net-box:3001", Protocol::Rfc2217, "ser2net-box", 3001,
                "rfc2217://ser2net-box:3001"},
        GoodRow{"SchemeCase", "RFC2217://Host:7", Protocol::Rfc2217, "Host", 7, "rfc2217://Host:7"},
        GoodRow{"Ipv6", "[::1]:3001", Protocol::Raw, "::1", 3001, "[::1]:3001"},
        GoodRow{"Ipv6Rfc2217", "rfc2217://[fe80::1:2]:80", Protocol::Rfc2217, "fe80::1:2", 80,
                "rfc2217://[fe80::1:2]:80"},
        GoodRow{"Ipv6Zone", "[fe80::1%eth0.5_a-b]:3001", Protocol::Raw, "fe80::1%eth0.5_a-b", 3001,
                "[fe80::1%eth0.5_a-b]:3001"},
        GoodRow{"PortLowest", "localhost:1", Protocol::Raw, "localhost", 1, "localhost:1"},
        GoodRow{"PortHighest", "localhost:65535", Protocol::Raw, "localhost", 65535,
                "localhost:65535"},
        GoodRow{"Blanks", "  127.0.0.1:23 \t", Protocol::Raw, "127.0.0.1", 23, "127.0.0.1:23"},
        GoodRow{"SingleLetterHost", "a:5", Protocol::Raw, "a", 5, "a:5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a fragment of the message is kept, so the rest of the wording can change without touching
// the rows. Where the fragment quotes the rejected part, it also pins down where the parser cut
// the text.
struct BadRow {
    const char* name;
    const char* text;
    const char* says; // a part of the message that names the fault
};

class BadAddress : public ::testing::TestWithParam<BadRow> {};

// A refused address must leave the optional empty and give two things in its message: the reason
// for this row and an example to copy.
TEST_P(BadAddress, IsRefusedWithItsReason) {
    const BadRow& row = GetParam();
    const auto parsed = ParseLineAddress(QString::fromUtf8(row.text));
    EXPECT_FALSE(parsed.address);
    // The literals are read as UTF-8, since both the messages and one of the inputs hold
    // characters outside ASCII.
    EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(row.says))) << parsed.error.toStdString();
    // Every message shows a good address to copy.
    EXPECT_TRUE(parsed.error.contains(QStringLiteral("例:"))) << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BadAddress,
    ::testing::Values(BadRow{"Empty", "", "空です"}, BadRow{"Blank", "   ", "空です"},
                      BadRow{"NoPort", "192.168.1.20", "ポート番号がありません"},
                      BadRow{"EmptyPort", "host:", "ポート番号「」"},
                      BadRow{"PortZero", "host:0", "1 から 65535"},
                      BadRow{"PortAboveRange", "host:65536", "1 から 65535"},
                      BadRow{"PortTooLong", "host:000001", "1 から 65535"},
                      BadRow{"PortNegative", "host:-1", "1 から 65535"},
                      BadRow{"PortNotDigits", "host:http", "ポート番号「http」"},
                      BadRow{"PortPlus", "host:+80", "ポート番号「+80」"},
                      BadRow{"NoHost", ":3001", "ホスト「」"},
                      BadRow{"HostBadCharacter", "tv_room:3001", "ホスト「tv_room」"},
                      BadRow{"HostEmptyLabel", "tv..local:3001", "ホスト「tv..local」"},
                      BadRow{"HostHyphenEdge", "-tv:3001", "ホスト「-tv」"},
                      BadRow{"HostPath", "tv/x:3001", "ホスト「tv/x」"},
                      BadRow{"Ipv6Unbracketed", "::1:3001", "[ ] で囲んで"},
                      BadRow{"Ipv6NotClosed", "[::1:3001", "IPv6 アドレスではありません"},
                      BadRow{"BracketsNotIpv6", "[tv.local]:3001", "IPv6 アドレスではありません"},
                      BadRow{"Ipv6NoPort", "[::1]", "ポート番号がありません"},
                      BadRow{"Ipv6Trailing", "[::1]x:3001", "ポート番号がありません"},
                      BadRow{"Ipv6ZoneEmpty", "[fe80::1%]:3001", "ゾーン ID"},
                      BadRow{"Ipv6ZoneBlank", "[fe80::1%eth 0]:3001", "ゾーン ID"},
                      BadRow{"Ipv6ZoneSlash", "[fe80::1%eth/0]:3001", "ゾーン ID"},
                      BadRow{"Ipv6ZoneNonAscii", "[fe80::1%ｅｔｈ]:3001", "ゾーン ID"},
                      BadRow{"OtherScheme", "telnet://tv:23", "「telnet://」"},
                      BadRow{"PathAfterPort", "socket://tv:23/", "ポート番号「23/」"}),
    [](const auto& info) { return std::string(info.param.name); });
