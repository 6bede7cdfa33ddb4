// The serial component talking to the simulated television over a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>

#include "CommX.h"
#include "FaultIo.h"
#include "Pump.h"
#include "TvSimFixture.h"

using namespace std::chrono_literals;

namespace {

std::size_t fdCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

class CommTvSimTest : public orbeltest::TvSimTest {
protected:
    void SetUp() override {
        TvSimTest::SetUp();
        comm.SetPortNo(kPort);
        comm.SetFlowCtrl(cfcNone);
        comm.OnReceive = [this](TCustomCommX* sender, int size) {
            std::string buffer(static_cast<std::size_t>(size), '\0');
            const int n = sender->ReceiveBlock(buffer.data(), size);
            if (n > 0) {
                received.append(buffer.data(), static_cast<std::size_t>(n));
            }
        };
    }
    void TearDown() override {
        comm.PortClose();
        TvSimTest::TearDown();
    }

    int calls() const { return io.writes + io.polls + io.epollWaits + io.reads; }

    FaultIo io;
    TCommX comm{nullptr, &io};
    std::string received;
};

TEST_F(CommTvSimTest, QueryAndReply) {
    comm.PortOpen();
    ASSERT_TRUE(comm.TransString("POWR?   \r"));
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_EQ(sim().frames()[0], "POWR?   \r");
    EXPECT_TRUE(pumpUntil([&] { return received == "1\r"; })) << received;
}

TEST_F(CommTvSimTest, TelevisionHangsUpInMidTransfer) {
    auto options = defaultOptions();
    options.hangupAfter = 2;
    startSim(options);
    comm.PortOpen();
    const std::string five = "VOLM?   \rVOLM?   \rVOLM?   \rVOLM?   \rVOLM?   \r";
    ASSERT_TRUE(comm.TransString(QByteArray::fromStdString(five)));
    ASSERT_TRUE(sim().waitForHangUp(kWait));
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));

    // Sends after the hang-up fail on the dead line; neither worker spins meanwhile.
    ASSERT_TRUE(comm.TransString("VOLM?   \r"));
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));
    pumpFor(100ms);
    const int before = calls();
    pumpFor(300ms);
    EXPECT_LE(calls() - before, 2);

    comm.PortClose();
    startSim(defaultOptions());
    comm.PortOpen();
    ASSERT_TRUE(comm.TransString("POWR?   \r"));
    ASSERT_TRUE(sim().waitForFrames(1, kWait));
    EXPECT_TRUE(pumpUntil([&] { return received.find("1\r") != std::string::npos; }));
}

// A thousand open/close cycles while the television floods the line: no deadlock, no leaked
// descriptor or worker, every block released. The fixed delays are shortened through the
// injected interface; everything else is the real thing.
TEST_F(CommTvSimTest, ThousandOpenCloseCyclesUnderAFlood) {
    auto options = defaultOptions();
    options.unsolicitedEvery = 1ms;
    options.unsolicitedText = "FLOOD\r";
    startSim(options);
    io.sleepDivisor = 1000;
    comm.PortOpen();
    comm.PortClose();
    const std::size_t fds = fdCount();
    int sent = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        comm.PortOpen();
        sent += comm.TransString("POWR?   \r") ? 1 : 0;
        QCoreApplication::processEvents();
        comm.PortClose();
    }
    EXPECT_EQ(sent, 1000);
    EXPECT_EQ(fdCount(), fds);
    EXPECT_EQ(TTransBlockData::Live.load(), 0);
    EXPECT_TRUE(sim().running());

    // Whether a cycle that short reads any of the flood depends on the machine's load; after
    // them the line must still deliver it.
    comm.PortOpen();
    EXPECT_TRUE(pumpUntil([&] { return received.find("FLOOD\r") != std::string::npos; }));
    comm.PortClose();
    EXPECT_EQ(fdCount(), fds);
}

} // namespace
