// The line's configuration as one value: its rules (the chosen line, the same line kept open,
// the login name given to the settings' own address only), and the network line made from it,
// against a small login server on the loopback.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>
#include <ostream>
#include <string>

#include "CommTypes.h"
#include "LineConfig.h"
#include "NetLine.h"
#include "Pump.h"

using namespace std::chrono_literals;
using lineaddress::LineAddress;
using lineaddress::Protocol;
using lineconfig::LineConfig;
using lineconfig::MakeLineConfig;

namespace {

// addressText and parsed are what the configuration must hold after the call, not what went in.
// error only says whether addressError must be filled; its wording is checked in the address
// tests.
struct MakeRow {
    const char* name;
    bool network;
    const char* address;
    const char* addressText;
    std::optional<LineAddress> parsed;
    bool error;
};
// GoogleTest finds this through the row's own namespace and prints the name in failure output;
// without it the row would appear as a dump of bytes.
void PrintTo(const MakeRow& row, std::ostream* os) {
    *os << row.name;
}

class LineConfigMake : public ::testing::TestWithParam<MakeRow> {};

// The port 7, the name with blanks and 4500 ms are the same for every row, so a value that gets
// altered along the way shows up whichever line is chosen.
TEST_P(LineConfigMake, ParsesTheChosenAddressOnceAndKeepsNoneForTheComPort) {
    const MakeRow& row = GetParam();
    const LineConfig c = MakeLineConfig(row.network, 7, QString::fromUtf8(row.address),
                                        QStringLiteral(" tv "), 4500ms);
    EXPECT_EQ(c.network, row.network);
    EXPECT_EQ(c.addressText, QString::fromUtf8(row.addressText));
    // Compares optionals: a row with nullopt passes only if no address was kept, and a row with an
    // address only if protocol, host and port all agree.
    EXPECT_EQ(c.address, row.parsed);
    EXPECT_EQ(!c.addressError.isEmpty(), row.error) << c.addressError.toStdString();
    // The rest is carried as given: the port's and the login's own checks say what is wrong.
    EXPECT_EQ(c.portNumber, 7);
    EXPECT_EQ(c.user, QStringLiteral(" tv "));
    EXPECT_EQ(c.timeout, 4500ms);
}

// With the network not chosen even a good address is dropped, and without an error. With it
// chosen, a bad address such as "tv.local" keeps its text beside the error, so it can still be
// shown.
INSTANTIATE_TEST_SUITE_P(
    Rows, LineConfigMake,
    ::testing::Values(
        MakeRow{"ComPortKeepsNoAddress", false, "192.168.1.20:3001", "", std::nullopt, false},
        MakeRow{"ComPortWithNone", false, "", "", std::nullopt, false},
        MakeRow{"Raw", true, " 192.168.1.20:3001\t", "192.168.1.20:3001",
                LineAddress{Protocol::Raw, QStringLiteral("192.168.1.20"), 3001}, false},
        MakeRow{"Rfc2217OnIpv6", true, "rfc2217://[::1]:1", "rfc2217://[::1]:1",
                LineAddress{Protocol::Rfc2217, QStringLiteral("::1"), 1}, false},
        MakeRow{"HighestPort", true, "tv:65535", "tv:65535",
                LineAddress{Protocol::Raw, QStringLiteral("tv"), 65535}, false},
        // The network chosen with nothing typed is an error, not the COM port.
        MakeRow{"NetworkWithNoAddress", true, "  ", "", std::nullopt, true},
        MakeRow{"NoPortNumber", true, "tv.local", "tv.local", std::nullopt, true},
        MakeRow{"PortAboveHighest", true, "tv:65536", "tv:65536", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Accepts a broken address too, which later tests rely on: the result then has an addressError and
// no address. The time-out is 3000 ms unless a test changes it.
LineConfig Network(const char* address, const char* user = "tv", int port = 1) {
    return MakeLineConfig(true, port, QString::fromUtf8(address), QString::fromUtf8(user), 3000ms);
}
LineConfig ComPort(int port, const char* user = "") {
    return MakeLineConfig(false, port, {}, QString::fromUtf8(user), 3000ms);
}

// Each comparison changes one thing from an otherwise equal pair, so a failure names the field
// that is wrongly counted or ignored. SameLine needs no using-declaration; it is found through the
// namespace of its arguments.
TEST(LineConfigSameLine, OnlyTheTimeOutOrAPortBehindAnAddressKeepTheLine) {
    LineConfig longer = Network("127.0.0.1:3001");
    longer.timeout = 5000ms;
    EXPECT_TRUE(SameLine(Network("127.0.0.1:3001"), longer));
    // The COM port numbers 1 and 4 differ but do not matter while the network is chosen; between
    // two COM port lines the same difference means another line.
    EXPECT_TRUE(SameLine(Network("127.0.0.1:3001", "tv", 1), Network("127.0.0.1:3001", "tv", 4)));
    EXPECT_TRUE(SameLine(ComPort(3), ComPort(3)));

    EXPECT_FALSE(SameLine(ComPort(3), ComPort(4)));
    EXPECT_FALSE(SameLine(ComPort(1), ComPort(1, "tv")));
    EXPECT_FALSE(SameLine(Network("127.0.0.1:3001"), Network("127.0.0.1:3002")));
    EXPECT_FALSE(SameLine(Network("127.0.0.1:3001"), Network("rfc2217://127.0.0.1:3001")));
    EXPECT_FALSE(SameLine(Network("127.0.0.1:3001", "tv"), Network("127.0.0.1:3001", "admin")));
    // The empty user and the default port 1 match ComPort(1), so the login name and port number
    // cannot be what tells the two apart.
    EXPECT_FALSE(SameLine(ComPort(1), Network("127.0.0.1:3001", "")));
}

// user has three meanings: a name means the address gets the login, an empty string means the
// address is accepted without one, and null means it is refused.
struct AskedRow {
    const char* name;
    LineConfig settings;
    const char* address;
    const char* user; // null: the address is refused
};
void PrintTo(const AskedRow& row, std::ostream* os) {
    *os << row.name;
}

class LineConfigForAddress : public ::testing::TestWithParam<AskedRow> {};

// A login name belongs to one address, so asking for any other must not carry it along. The result
// is a network line even when the settings chose a COM port.
TEST_P(LineConfigForAddress, GivesTheLoginNameToTheSettingsOwnAddressAlone) {
    const AskedRow& row = GetParam();
    const LineConfig asked = ForAddress(row.settings, QString::fromUtf8(row.address));
    EXPECT_TRUE(asked.network);
    EXPECT_EQ(asked.timeout, row.settings.timeout);
    if (row.user == nullptr) {
        EXPECT_FALSE(asked.address);
        EXPECT_FALSE(asked.addressError.isEmpty());
        EXPECT_TRUE(asked.user.isEmpty());
    } else {
        EXPECT_TRUE(asked.address);
        EXPECT_EQ(asked.user, QString::fromUtf8(row.user));
    }
}

// Takes a copy and gives it 5500 ms, unlike the 3000 ms of the helpers, so the time-out check
// fails if a fixed value is used instead of the settings' own.
LineConfig Slow(LineConfig c) {
    c.timeout = 5500ms;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineConfigForAddress,
    ::testing::Values(
        AskedRow{"TheSettingsAddress", Slow(Network("127.0.0.1:3001")), "127.0.0.1:3001", "tv"},
        AskedRow{"WrittenAnotherWay", Network("127.0.0.1:3001"), "SOCKET://127.0.0.1:3001", "tv"},
        AskedRow{"AnotherPort", Network("127.0.0.1:3001"), "127.0.0.1:3002", ""},
        AskedRow{"AnotherProtocol", Network("127.0.0.1:3001"), "rfc2217://127.0.0.1:3001", ""},
        AskedRow{"ComPortChosen", ComPort(2, "tv"), "127.0.0.1:3001", ""},
        AskedRow{"SettingsAddressBroken", Network("127.0.0.1"), "127.0.0.1:3001", ""},
        AskedRow{"Blank", Network("127.0.0.1:3001"), " ", nullptr},
        AskedRow{"NoPort", Network("127.0.0.1:3001"), "127.0.0.1", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks for a login and lets the line through after the password; one connection at a time.
class LoginSet {
public:
    // With prompts false the server accepts the connection and says nothing, which leaves the
    // client waiting for its first prompt. The handlers run in the test's thread, so they only
    // advance while that thread processes events.
    explicit LoginSet(bool prompts = true) {
        // Port 0 lets the system pick a free one, so parallel runs do not collide; address() reads
        // the chosen port back.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this, prompts] {
            peer_ = server_.nextPendingConnection();
            QObject::connect(peer_, &QTcpSocket::readyRead, [this] {
                // Bytes are gathered before the check because TCP may deliver "tv\r" in pieces.
                received += peer_->readAll();
                if (received.endsWith("tv\r")) {
                    peer_->write("Password: ");
                }
            });
            if (prompts) {
                peer_->write("login: ");
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }

    QByteArray received;

private:
    QTcpServer server_;
    // The socket belongs to the server, which deletes it; QPointer becomes null when that happens.
    QPointer<QTcpSocket> peer_;
};

// The reason of a failed open; nothing when it opened.
std::optional<std::string> OpenFailure(TLine& line) {
    // Only ECommError counts as a failed open; any other exception leaves the function and fails
    // the test.
    try {
        line.Open();
        return std::nullopt;
    } catch (const ECommError& error) {
        return error.Detail();
    }
}

// Opens, logs in and sends one frame, then compares everything the server received. The exact
// match shows that name and password each went out once, ended by a carriage return, with nothing
// before the frame.
TEST(LineConfigMakeNetLine, LogsInWithTheConfigurationsUserAndTheGivenPassword) {
    LoginSet set;
    const LineConfig config = Network(set.address().toUtf8().constData());
    const auto line = lineconfig::MakeNetLine(
        config, [](QString&) { return std::optional<QString>(QStringLiteral("secret")); });
    EXPECT_EQ(line->Name(), config.address->Text());
    ASSERT_EQ(OpenFailure(*line), std::nullopt);
    const QByteArray frame = "POWR?   \r";
    ASSERT_TRUE(line->Write(frame.constData(), int(frame.size()), [] { return true; }));
    ASSERT_TRUE(pumpUntil([&] { return set.received.endsWith(frame); }, 10s))
        << set.received.toStdString();
    EXPECT_EQ(set.received, "tv\rsecret\r" + frame);
}

// The silent server makes the wait for the first prompt run out. Finding "700 ms" in the message
// shows that the configured value was used and not the helper's 3000 ms.
TEST(LineConfigMakeNetLine, EachStepOfTheLoginIsGivenTheConfigurationsTimeOut) {
    LoginSet silent(false);
    LineConfig config = Network(silent.address().toUtf8().constData());
    config.timeout = 700ms;
    const auto line = lineconfig::MakeNetLine(config, [](QString&) { return std::nullopt; });
    const std::optional<std::string> failure = OpenFailure(*line);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("700 ms"), std::string::npos) << *failure;
}

// The panel keeps one network line and configures it again as the settings change.
TEST(LineConfigConfigure, ABrokenAddressFailsEveryOpenUntilTheNextConfiguration) {
    LoginSet set;
    TNetLine line;
    line.Password = [](QString&) { return std::optional<QString>(QStringLiteral("secret")); };
    const LineConfig broken = Network("tv.local");
    lineconfig::Configure(line, broken);
    EXPECT_FALSE(line.HasAddress());
    EXPECT_EQ(line.Name(), QStringLiteral("tv.local"));
    // Opened twice to show that the error stays after it has been reported. An open that succeeded
    // would give nullopt, which never equals the message.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(OpenFailure(line), broken.addressError.toStdString());
    }
    // The same object must recover fully: the earlier error is gone and the password handler set
    // before the first configuration still serves the login.
    lineconfig::Configure(line, Network(set.address().toUtf8().constData()));
    EXPECT_TRUE(line.HasAddress());
    EXPECT_EQ(OpenFailure(line), std::nullopt);
    line.Close();
}

} // namespace
