// The serial component on a line that goes away: a hang-up, a read of nothing, a device that
// is gone. The component reports each loss once and stops waiting on the dead descriptor; the
// owner closes the port.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cerrno>
#include <ostream>
#include <string>

#include "CommTest.h"
#include "Pump.h"

using namespace std::chrono_literals;
using commtest::CommTest;
using commtest::kInvalidHandle;
using commtest::threadCount;

namespace {

// ---- Hang-up ----------------------------------------------------------------------------------

TEST_F(CommTest, HangUpInMidTransferNeitherWorkerSpins) {
    comm.SetTimeOutTrans(0);
    comm.PortOpen();
    // The far end reads nothing: a large transfer fills the line and the worker waits for room.
    const std::string data(64 * 1024, 'h');
    ASSERT_TRUE(comm.TransBlock(data.data(), static_cast<int>(data.size())));
    ASSERT_TRUE(pumpUntil([&] { return io.polls > 0; }));
    peer.close(); // the far end goes: a hang-up
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));

    const int calls = io.writes + io.polls + io.epollWaits + io.reads;
    pumpFor(300ms);
    EXPECT_LE(io.writes + io.polls + io.epollWaits + io.reads - calls, 2);

    // Sends fail as on a dead line, without spinning either.
    ASSERT_TRUE(comm.TransBlock(data.data(), 9000));
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));
    EXPECT_EQ(comm.ReceiveChar(), -1);

    comm.PortClose();
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
    orbeltest::PtyEnd fresh;
    home.linkPort(1, fresh.slaveName());
    comm.PortOpen();
    ASSERT_TRUE(comm.TransChar('G'));
    EXPECT_EQ(fresh.read(1), "G");
}

TEST_F(CommTest, HangUpReportedOnEveryWaitIsWatchedNoMore) {
    comm.SetTimeOutTrans(0);
    comm.PortOpen();
    io.hangUpEverywhere = true;
    peer.write("a"); // wakes the receive worker, which then sees the hang-up
    const std::string data(5000, 'h');
    ASSERT_TRUE(comm.TransBlock(data.data(), static_cast<int>(data.size())));
    pumpFor(300ms);
    const int calls = io.writes + io.polls + io.epollWaits + io.reads;
    pumpFor(300ms);
    EXPECT_LE(io.writes + io.polls + io.epollWaits + io.reads - calls, 2);
    EXPECT_EQ(comm.GetTransLength(), 0);
    char buffer[4];
    EXPECT_EQ(comm.ReceiveBlock(buffer, 4), -1) << "a read of 0 is a hang-up";
    comm.PortClose();
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
}

// ---- A lost line ------------------------------------------------------------------------------

enum class Loss { ReadZero, HangUpFromWait, ReadFails, WriteFails, FarEndCloses };
struct LossCase {
    const char* name;
    Loss loss;
    int error; // for ReadFails and WriteFails
};
void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class LineLost : public CommTest, public ::testing::WithParamInterface<LossCase> {
protected:
    LineLost() {
        comm.OnReceive = nullptr; // a handler's own read would report the loss in its place
        comm.SetTimeOutReceive(0);
        comm.OnLineLost = [this](TCustomCommX* sender) {
            ++lost;
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
            EXPECT_EQ(sender, &comm);
        };
    }
    void inject() {
        const LossCase& c = GetParam();
        char buffer[4];
        switch (c.loss) {
        case Loss::ReadZero:
            io.readZero = true;
            EXPECT_EQ(comm.ReceiveBlock(buffer, 4), -1);
            break;
        case Loss::ReadFails:
            io.readErrno = c.error;
            EXPECT_EQ(comm.ReceiveBlock(buffer, 4), -1);
            break;
        case Loss::WriteFails:
            io.writeErrno = c.error;
            EXPECT_TRUE(comm.TransChar('x'));
            break;
        case Loss::HangUpFromWait:
            io.hangUpEverywhere = true;
            peer.write("a"); // wakes the receive worker, whose next wait sees the hang-up
            break;
        case Loss::FarEndCloses:
            peer.close();
            break;
        }
    }
    void clearFaults() {
        io.readZero = false;
        io.readErrno = 0;
        io.writeErrno = 0;
        io.hangUpEverywhere = false;
    }
    int lost = 0;
    bool onMainThread = true;
};

TEST_P(LineLost, IsReportedOnceOnTheMainThreadAndNothingSpins) {
    comm.PortOpen();
    inject();
    ASSERT_TRUE(pumpUntil([&] { return lost > 0; }));
    EXPECT_TRUE(onMainThread);

    // The dead line is used again: nothing more is reported, and the workers stay still.
    inject();
    char buffer[4];
    comm.ReceiveBlock(buffer, 4);
    comm.TransChar('y');
    pumpFor(200ms);
    const int calls = io.writes + io.polls + io.epollWaits + io.reads;
    pumpFor(300ms);
    EXPECT_LE(io.writes + io.polls + io.epollWaits + io.reads - calls, 2);
    EXPECT_EQ(lost, 1);
    EXPECT_NE(comm.Handle(), kInvalidHandle) << "the owner closes the port, not the component";
    EXPECT_EQ(threadCount(), 2u);

    if (GetParam().loss == Loss::FarEndCloses) {
        return; // the other cases reopen on the same pseudo-terminal
    }
    clearFaults();
    comm.PortClose();
    comm.PortOpen();
    inject();
    ASSERT_TRUE(pumpUntil([&] { return lost == 2; })) << "the next open's loss is its own";
    clearFaults();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineLost,
                         ::testing::Values(LossCase{"ReadOfZero", Loss::ReadZero, 0},
                                           LossCase{"HangUpFromTheWait", Loss::HangUpFromWait, 0},
                                           LossCase{"ReadEIO", Loss::ReadFails, EIO},
                                           LossCase{"ReadENXIO", Loss::ReadFails, ENXIO},
                                           LossCase{"ReadENODEV", Loss::ReadFails, ENODEV},
                                           LossCase{"WriteEIO", Loss::WriteFails, EIO},
                                           LossCase{"WriteENXIO", Loss::WriteFails, ENXIO},
                                           LossCase{"WriteENODEV", Loss::WriteFails, ENODEV},
                                           LossCase{"FarEndCloses", Loss::FarEndCloses, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommTest, AnErrorThatIsNotALossIsNoLoss) {
    int lost = 0;
    comm.OnLineLost = [&](TCustomCommX*) { ++lost; };
    comm.PortOpen();
    io.writeErrno = EINVAL;
    ASSERT_TRUE(comm.TransChar('x'));
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));
    io.writeErrno = 0;
    pumpFor(100ms);
    EXPECT_EQ(lost, 0);
}

} // namespace
