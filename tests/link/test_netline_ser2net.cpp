// The network line through the real ser2net, on the loopback with a configuration of its own (never
// the system's service), serving the simulated television's pseudo-terminal: raw TCP, and telnet
// with RFC 2217, which must set the far port's line and carry 0xFF both ways.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CommTypes.h"
#include "LocalServer.h"
#include "NetLine.h"
#include "Pump.h"
#include "TvSimFixture.h"

using namespace std::chrono_literals;

namespace {

struct Mode {
    const char* name;
    const char* accepter; // ser2net's, before ",tcp,..."
    const char* scheme;
    const char* banner; // sent on each connection before anything else; empty for none
};

class Ser2net : public orbeltest::TvSimTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty()) {
            GTEST_SKIP() << "no ser2net (scripts/setup.sh installs it)";
        }
        TvSimTest::SetUp();
        const quint16 port = StartServer(sim().slavePath());
        ASSERT_NE(port, 0);
        line_.SetAddress(QString::fromLatin1(GetParam().scheme) +
                         QStringLiteral("127.0.0.1:%1").arg(port));
        line_.SetConnectTimeout(3s);
    }
    // ser2net serving `device` on a free loopback port, its configuration in the test's home;
    // the port, or 0 when it never listened. The far port starts at another line than the
    // television's: only RFC 2217 sets it right.
    quint16 StartServer(const std::string& device) {
        return StartServer(device, QString::fromLatin1(GetParam().accepter),
                           QString::fromLatin1(GetParam().banner));
    }
    quint16 StartServer(const std::string& device, const QString& accepter, const QString& banner) {
        const quint16 port = orbeltest::FreeLoopbackPort();
        const QString folder = QString::fromStdString(home().path().string());
        QString config = QStringLiteral("connection: &tv\n"
                                        "    accepter: %1tcp,127.0.0.1,%2\n"
                                        "    connector: serialdev,%3,1200e72,local\n"
                                        "    options:\n"
                                        "      kickolduser: true\n")
                             .arg(accepter)
                             .arg(port)
                             .arg(QString::fromStdString(device));
        if (!banner.isEmpty()) {
            config += QStringLiteral("      banner: \"%1\"\n").arg(banner);
        }
        QFile file(folder + QStringLiteral("/ser2net.yaml"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
        file.close();
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::MergedChannels);
        server_->start(QStringLiteral("ser2net"),
                       {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                        file.fileName(), QStringLiteral("-P"),
                        folder + QStringLiteral("/ser2net.pid")});
        EXPECT_TRUE(server_->waitForStarted());
        if (!pumpUntil([&] { return Listening(port); }, kWait)) {
            ADD_FAILURE() << "ser2net never listened: " << server_->readAll().toStdString();
            return 0;
        }
        return port;
    }
    void TearDown() override {
        line_.Close();
        if (server_) {
            server_->terminate();
            server_->waitForFinished();
        }
        TvSimTest::TearDown();
    }

    static bool Listening(quint16 port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
    }
    // What arrives on the line until `count` bytes have come.
    QByteArray Collect(int count) {
        QByteArray received;
        line_.OnReceive = [&](TLine*, int size) {
            QByteArray piece(size, '\0');
            received += piece.left(line_.Read(piece.data(), size));
        };
        pumpUntil([&] { return received.size() >= count; }, kWait);
        line_.OnReceive = nullptr;
        return received;
    }

    std::unique_ptr<QProcess> server_;
    TNetLine line_;
};

// Behind ser2net's banner too: the banner goes by as the greeting, and the reply comes alone.
TEST_P(Ser2net, AFrameAndItsReplyGoThrough) {
    std::vector<QByteArray> greetings;
    line_.OnGreeting = [&](TLine*, const QByteArray& text) { greetings.push_back(text); };
    ASSERT_NO_THROW(line_.Open()) << line_.OpenFailure();
    const std::vector<QByteArray> banner = *GetParam().banner == '\0'
                                               ? std::vector<QByteArray>{}
                                               : std::vector<QByteArray>{"Welcome to the set\r\n"};
    EXPECT_EQ(greetings, banner);
    const QByteArray frame("POWR?   \r");
    ASSERT_TRUE(line_.Write(frame.constData(), 9, [] { return true; }));
    EXPECT_EQ(Collect(2), "1\r");
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_EQ(sim().frames(), std::vector<std::string>{"POWR?   \r"});
}

TEST_P(Ser2net, A0xFFGoesBothWaysAsOneByte) {
    ASSERT_NO_THROW(line_.Open()) << line_.OpenFailure();
    const QByteArray frame("VOLM\xff   \r", 9);
    ASSERT_TRUE(line_.Write(frame.constData(), 9, [] { return true; }));
    ASSERT_TRUE(pumpUntil([&] { return !sim().frames().empty() || !sim().junk().empty(); }, kWait));
    const std::string got = sim().frames().empty() ? sim().junk().front() : sim().frames().front();
    EXPECT_EQ(got, frame.toStdString());
    // The set's answer to it, then two 0xFF of its own.
    ASSERT_TRUE(sim().waitUntilSent(kWait));
    sim().sendRaw("\xff\xff\r");
    EXPECT_EQ(Collect(7), QByteArray("ERR\r\xff\xff\r", 7));
}

// Through RFC 2217 the far port is set to the television's line, whatever ser2net started with
// (1200 bit/s, two stop bits); raw TCP leaves it. The far port is a pseudo-terminal of the test's
// own (tvsim would set its own); a pseudo-terminal keeps the bit rate and the stop bits, but
// always reads 8 data bits and no parity, so those two are seen in the negotiation's test only.
TEST_P(Ser2net, RFC2217SetsTheFarPortToTheTelevisionsLine) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    server_->terminate();
    server_->waitForFinished();
    const quint16 port = StartServer(::ptsname(master));
    ASSERT_NE(port, 0);
    line_.SetAddress(QString::fromLatin1(GetParam().scheme) +
                     QStringLiteral("127.0.0.1:%1").arg(port));
    ASSERT_NO_THROW(line_.Open()) << line_.OpenFailure();
    // ser2net sets its own line as the connection comes; RFC 2217's settings follow it, and the
    // open has waited for the last one's answer. The slave's line, as ser2net left it:
    const int slave = ::open(::ptsname(master), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        GTEST_SKIP() << "the far port cannot be looked at: " << std::strerror(errno);
    }
    termios t{};
    const bool set = !std::string(GetParam().scheme).empty();
    // Raw, nothing tells when ser2net has set its own line: until it shows.
    ASSERT_TRUE(pumpUntil(
        [&] { return ::tcgetattr(slave, &t) == 0 && (set || cfgetospeed(&t) == B1200); }, kWait))
        << "ser2net never set its own line";
    ::close(slave);
    ::close(master);
    EXPECT_EQ(cfgetospeed(&t) == B9600, set);
    EXPECT_EQ((t.c_cflag & CSTOPB) == 0, set);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
}

// A server that speaks no RFC 2217 on that port (raw) cannot take an rfc2217:// line.
TEST(Ser2netRaw, AnRfc2217AddressOnARawPortFailsToOpenWithItsReason) {
    // Stands for a raw port: it takes the connection and answers nothing telnet understands.
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    TNetLine line;
    line.SetAddress(QStringLiteral("rfc2217://127.0.0.1:%1").arg(raw.serverPort()));
    line.SetConnectTimeout(300ms);
    try {
        line.Open();
        FAIL() << "opened";
    } catch (const ECommError& error) {
        EXPECT_NE(error.Detail().find("RFC 2217"), std::string::npos) << error.Detail();
    }
}

constexpr const char* kBanner = "Welcome to the set\\r\\n"; // as YAML writes CR LF

INSTANTIATE_TEST_SUITE_P(Modes, Ser2net,
                         ::testing::Values(Mode{"Raw", "", "", ""},
                                           Mode{"Rfc2217", "telnet(rfc2217),", "rfc2217://", ""},
                                           Mode{"RawWithABanner", "", "", kBanner},
                                           Mode{"Rfc2217WithABanner", "telnet(rfc2217),",
                                                "rfc2217://", kBanner}),
                         [](const auto& info) { return std::string(info.param.name); });

class Ser2netTelnet : public Ser2net {};

// A raw address to ser2net's telnet accepter: told it is a telnet server, and what to use.
TEST_P(Ser2netTelnet, ARawAddressIsToldItIsATelnetServer) {
    try {
        line_.Open();
        FAIL() << "opened";
    } catch (const ECommError& error) {
        EXPECT_NE(error.Detail().find("telnet サーバー"), std::string::npos) << error.Detail();
        EXPECT_NE(error.Detail().find("rfc2217://"), std::string::npos) << error.Detail();
        EXPECT_EQ(error.Kind(), TLineFailure::NotATelevision);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Ser2netTelnet,
                         ::testing::Values(Mode{"TelnetOnARawAddress", "telnet,", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
