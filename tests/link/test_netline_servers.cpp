// The network line through real RFC 2217 servers serving the simulated television's
// pseudo-terminal on the loopback: pyserial's PortManager (one client at a time, as its example
// server) and sredird, started for each connection by socat. Each is skipped where it is not
// installed (scripts/setup.sh installs them).
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <memory>
#include <string>

#include "CommTypes.h"
#include "LocalServer.h"
#include "NetLine.h"
#include "Pump.h"
#include "TvSimFixture.h"

using namespace std::chrono_literals;

namespace {

// Nine bytes with the three spaces and the closing CR: the count handed to Write below.
const QByteArray kFrame = QByteArrayLiteral("POWR?   \r");

// The name does double duty: it becomes the test's suffix, and SetUp and HasPyserial compare it
// with "Pyserial" to choose what to start or probe.
struct Server {
    const char* name;
    const char* program; // what must be installed
};

class RealRfc2217 : public orbeltest::TvSimTest, public ::testing::WithParamInterface<Server> {
protected:
    // A skip returns before the simulator is set up and before a server exists, yet TearDown still
    // runs, so server_ may be null there.
    void SetUp() override {
        // Finding python3 says nothing of its modules, so the pyserial row needs the import probe
        // as well.
        if (QStandardPaths::findExecutable(QString::fromLatin1(GetParam().program)).isEmpty() ||
            !HasPyserial()) {
            GTEST_SKIP() << "no " << GetParam().program << " (scripts/setup.sh installs it)";
        }
        TvSimTest::SetUp();
        port_ = orbeltest::FreeLoopbackPort();
        ASSERT_NE(port_, 0);
        const QString device = QString::fromStdString(sim().slavePath());
        server_ = std::make_unique<QProcess>();
        // The wait below reads a single stream, so the "listening" message counts whether it was
        // written to stdout or stderr.
        server_->setProcessChannelMode(QProcess::MergedChannels);
        if (std::string(GetParam().name) == "Pyserial") {
            server_->start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(ORBEL_RFC2217_SERVER), device, QString::number(port_)});
        } else {
            const QString lock =
                QString::fromStdString(home().path().string()) + QStringLiteral("/LCK..tv");
            // The two -d raise socat's log level until it reports that it listens; without them
            // the wait below would run out. With fork the parent keeps listening, and each
            // connection gets a sredird of its own.
            server_->start(
                QStringLiteral("socat"),
                {QStringLiteral("-d"), QStringLiteral("-d"),
                 QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port_),
                 QStringLiteral("EXEC:sredird 0 %1 %2").arg(device, lock)});
        }
        ASSERT_TRUE(server_->waitForStarted());
        QByteArray said;
        // Readiness is read from the output, not tried with a connection, which would itself be a
        // client of a server that takes one at a time.
        ASSERT_TRUE(orbeltest::WaitForOutput(*server_, "listening", kWait, said))
            << "never listened: " << said.toStdString();
    }
    void TearDown() override {
        if (server_) {
            server_->kill();
            // The server must be gone before the base class takes down the simulator whose
            // pseudo-terminal it serves.
            server_->waitForFinished();
        }
        TvSimTest::TearDown();
    }
    static bool HasPyserial() {
        if (std::string(GetParam().name) != "Pyserial") {
            return true;
        }
        // The same interpreter by full path as SetUp starts: another python3 on the PATH may have
        // other modules.
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import serial.rfc2217")});
        return probe.waitForFinished() && probe.exitCode() == 0;
    }
    // A line to the server, its reply bytes kept.
    struct Line {
        explicit Line(quint16 port) {
            line.SetAddress(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port));
            line.SetConnectTimeout(3s);
            line.OnReceive = [this](TLine*, int size) {
                QByteArray piece(size, '\0');
                // Read may give fewer bytes than were announced; left() drops the unused zeros of
                // the buffer.
                received += piece.left(line.Read(piece.data(), size));
            };
        }
        // Gives the failure's text, or an empty string on success, so a failed comparison prints
        // the reason.
        std::string open() {
            try {
                line.Open();
                return {};
            } catch (const ECommError& error) {
                return error.Detail();
            }
        }
        TNetLine line;
        QByteArray received;
    };

    quint16 port_ = 0;
    std::unique_ptr<QProcess> server_;
};

TEST_P(RealRfc2217, AFrameAndItsReplyGoThrough) {
    Line tv(port_);
    ASSERT_EQ(tv.open(), "") << server_->readAll().toStdString();
    ASSERT_TRUE(tv.line.Write(kFrame.constData(), 9, [] { return true; }));
    // Waits for equality, not for a length: "1" alone keeps waiting, and a stray byte before or
    // after "1\r" fails the test at the timeout.
    ASSERT_TRUE(pumpUntil([&] { return tv.received == "1\r"; }, kWait))
        << tv.received.toStdString();
    EXPECT_EQ(sim().frames(), std::vector<std::string>{kFrame.toStdString()});
}

INSTANTIATE_TEST_SUITE_P(Servers, RealRfc2217,
                         ::testing::Values(Server{"Pyserial", "python3"},
                                           Server{"Sredird", "sredird"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A suite of its own, so that its test runs with pyserial's server only and not with the sredird
// row.
class OneClient : public RealRfc2217 {};

// While one line holds pyserial's server, a second is told the server is busy, and that the
// panel may be the one holding it; once the first has gone, the second opens.
TEST_P(OneClient, ASecondLineIsToldTheServerIsBusy) {
    Line panel(port_);
    ASSERT_EQ(panel.open(), "");
    Line find(port_);
    // This open is meant to fail, so it gets less time; the longer limit is put back before the
    // open that must succeed.
    find.line.SetConnectTimeout(800ms);
    const std::string failure = find.open();
    EXPECT_NE(failure.find("使用中"), std::string::npos) << failure;
    EXPECT_NE(failure.find("パネル"), std::string::npos) << failure;
    EXPECT_EQ(find.line.OpenFailureKind(), TLineFailure::Busy);
    // The first line has to let go before the retry, which uses the same object that was just
    // refused.
    panel.line.Close();
    find.line.SetConnectTimeout(3s);
    EXPECT_EQ(find.open(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, OneClient, ::testing::Values(Server{"Pyserial", "python3"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
