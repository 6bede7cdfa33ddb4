// The line's configuration read from a real settings file, and from the port tab's values.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <string>

#include "Cp932.h"
#include "LineSettings.h"

using namespace std::chrono_literals;
using lineaddress::LineAddress;
using lineaddress::Protocol;
using lineconfig::LineConfig;

namespace {

// One case: the [COMM] lines that go into the file and the LineConfig that must come out. address
// is empty both for the COM port and for an address that cannot be read; error tells the two
// apart.
struct FileRow {
    const char* name;
    const char* comm; // the [COMM] section's lines; null: no file at all
    bool network;
    int port;
    const char* addressText;
    std::optional<LineAddress> address;
    bool error;
    const char* user;
    // TIMEOUT is a list index, not a time: (index + 6) * 500 ms, held between 500 ms and 60000 ms.
    // So 0 gives 3000 ms, 2 gives 4000 ms and 114 gives 60000 ms, while -6 would give 0 and is
    // raised to 500 ms.
    std::chrono::milliseconds timeout;
};
// GoogleTest finds this by argument lookup and prints the row's name in its messages; without it a
// failure would show the struct's raw bytes.
void PrintTo(const FileRow& row, std::ostream* os) {
    *os << row.name;
}

class LineSettingsFile : public ::testing::TestWithParam<FileRow> {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("orbel-controler.INI")); }

private:
    // GoogleTest builds a new fixture for each row, so no row sees the file of another; the folder
    // goes with the fixture.
    QTemporaryDir dir_;
};

TEST_P(LineSettingsFile, ReadsTheLineOfTheCommunicationKeys) {
    const FileRow& row = GetParam();
    // Null leaves the path without a file, while an empty string still writes a file whose [COMM]
    // section has no keys. Both must end in the defaults.
    if (row.comm != nullptr) {
        // The file object lives only in this block: its destructor flushes and closes the file
        // before ReadLineConfig opens the same path.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // [COMM] stands between two other sections, so the reader has to find its start and stop
        // at its end. Each line of row.comm must end in \r\n, or [COLOR] would run into the last
        // value.
        file.write(ToCp932(QStringLiteral("[CAPTION]\r\nIN1=x\r\n[COMM]\r\n") +
                           QString::fromUtf8(row.comm) + QStringLiteral("[COLOR]\r\nFORM=1\r\n")));
    }
    const LineConfig c = linesettings::ReadLineConfig(path());
    EXPECT_EQ(c.network, row.network);
    EXPECT_EQ(c.portNumber, row.port);
    EXPECT_EQ(c.addressText, QString::fromUtf8(row.addressText));
    EXPECT_EQ(c.address, row.address);
    // Only the presence of a reason is compared, so its wording can change without touching the
    // table.
    EXPECT_EQ(!c.addressError.isEmpty(), row.error) << c.addressError.toStdString();
    EXPECT_EQ(c.user, QString::fromUtf8(row.user));
    EXPECT_EQ(c.timeout, row.timeout);
}

const LineAddress kRaw{Protocol::Raw, QStringLiteral("192.168.1.20"), 3001};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, LineSettingsFile,
    ::testing::Values(
        FileRow{"NoFile", nullptr, false, 1, "", std::nullopt, false, "", 3000ms},
        FileRow{"NoKeys", "", false, 1, "", std::nullopt, false, "", 3000ms},
        FileRow{"LowestPort", "PORT=1\r\n", false, 1, "", std::nullopt, false, "", 3000ms},
        FileRow{"HighestPort", "PORT=19\r\n", false, 19, "", std::nullopt, false, "", 3000ms},
        // Kept as read: the port's open says that no port has that number.
        FileRow{"BelowLowestPort", "PORT=0\r\n", false, 0, "", std::nullopt, false, "", 3000ms},
        FileRow{"AboveHighestPort", "PORT=20\r\n", false, 20, "", std::nullopt, false, "", 3000ms},
        FileRow{"PortNotANumber", "PORT=COM3\r\n", false, 1, "", std::nullopt, false, "", 3000ms},
        FileRow{"ShortestTimeOut", "TIMEOUT=-5\r\n", false, 1, "", std::nullopt, false, "", 500ms},
        FileRow{"BelowShortest", "TIMEOUT=-6\r\n", false, 1, "", std::nullopt, false, "", 500ms},
        FileRow{"DialogsFirst", "TIMEOUT=0\r\n", false, 1, "", std::nullopt, false, "", 3000ms},
        FileRow{"DialogsLast", "TIMEOUT=4\r\n", false, 1, "", std::nullopt, false, "", 5000ms},
        FileRow{"LongestTimeOut", "TIMEOUT=114\r\n", false, 1, "", std::nullopt, false, "",
                60000ms},
        FileRow{"AboveLongest", "TIMEOUT=115\r\n", false, 1, "", std::nullopt, false, "", 60000ms},
        // An empty address, or blanks alone, is the COM port; the login name stays as written.
        FileRow{"EmptyAddress", "PORT=4\r\nADDRESS=\r\nUSER=tv\r\n", false, 4, "", std::nullopt,
                false, "tv", 3000ms},
        FileRow{"BlankAddress", "PORT=4\r\nADDRESS= \t \r\n", false, 4, "", std::nullopt, false, "",
                3000ms},
        FileRow{"Address", "PORT=4\r\nADDRESS=192.168.1.20:3001\r\nUSER=tv\r\nTIMEOUT=2\r\n", true,
                4, "192.168.1.20:3001", kRaw, false, "tv", 4000ms},
        FileRow{"Rfc2217", "ADDRESS= rfc2217://[::1]:3001 \r\n", true, 1, "rfc2217://[::1]:3001",
                LineAddress{Protocol::Rfc2217, QStringLiteral("::1"), 3001}, false, "", 3000ms},
        // Still the network line, whose every open says what is wrong with the address.
        FileRow{"BrokenAddress", "ADDRESS=tv.local\r\nUSER=tv\r\n", true, 1, "tv.local",
                std::nullopt, true, "tv", 3000ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettingsRule, OnlyAnAddressWithMoreThanBlanksNamesTheNetwork) {
    // U+3000, the full-width space of Japanese text, counts as a blank like the ASCII ones.
    for (const char16_t* none : {u"", u" ", u"\t\r\n", u"\u3000"}) {
        EXPECT_FALSE(linesettings::NamesNetwork(QString::fromUtf16(none)))
            << QString::fromUtf16(none).toStdString();
    }
    for (const char16_t* some : {u"x", u" tv ", u"\u3000tv"}) {
        EXPECT_TRUE(linesettings::NamesNetwork(QString::fromUtf16(some)))
            << QString::fromUtf16(some).toStdString();
    }
}

// The port tab's values before OK: its choice of line stands, whatever the address field holds.
TEST(LineSettingsDialog, TheChoiceOfLineStandsOverTheAddressField) {
    // The second argument is the COM number itself, not a list index: 19 comes back as 19. The
    // last one is the time-out's index, 0 for 3000 ms.
    const LineConfig com = linesettings::LineConfigFrom(
        false, 19, QStringLiteral("192.168.1.20:3001"), QStringLiteral("tv"), 0);
    EXPECT_FALSE(com.network);
    EXPECT_TRUE(com.addressText.isEmpty());
    EXPECT_FALSE(com.address);
    EXPECT_TRUE(com.addressError.isEmpty());
    EXPECT_EQ(com.portNumber, 19);
    EXPECT_EQ(com.timeout, 3000ms);

    // Here a blank address keeps the network line and carries an error, whereas a blank ADDRESS in
    // the file means the COM port: the dialog passes the choice on its own, the file has only the
    // address to tell it by.
    const LineConfig empty =
        linesettings::LineConfigFrom(true, 1, QStringLiteral(" "), QString(), 4);
    EXPECT_TRUE(empty.network);
    EXPECT_FALSE(empty.address);
    EXPECT_FALSE(empty.addressError.isEmpty());
    EXPECT_EQ(empty.timeout, 5000ms);

    // -1 is the index of a combo box with nothing selected; it goes through the same rule, (-1 +
    // 6) * 500 = 2500 ms. The blanks round the address are cut before it is kept.
    const LineConfig typed = linesettings::LineConfigFrom(
        true, 1, QStringLiteral(" 192.168.1.20:3001 "), QStringLiteral("tv"), -1);
    EXPECT_EQ(typed.addressText, QStringLiteral("192.168.1.20:3001"));
    EXPECT_EQ(typed.address, kRaw);
    EXPECT_EQ(typed.timeout, 2500ms);
}

} // namespace
