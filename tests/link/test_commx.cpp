// The serial component on a real pseudo-terminal, with the fault-injecting interface where the
// line cannot show it.
#include <gtest/gtest.h>

#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "CommTest.h"
#include "Pump.h"
#include "SerialLine.h"

using namespace std::chrono_literals;
using commtest::CommTest;
using commtest::kInvalidHandle;
using commtest::threadCount;

namespace {

// Waits without running the event loop, which would handle a worker's notification; bounded
// by a generous time-out.
template <class Condition> bool waitOffTheLoop(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

constexpr const char* kAlreadyOpen = "ポートは、すでにオープンされています";
constexpr const char* kCannotOpen = "ポートをオープンできませんでした";
constexpr const char* kBitRateFailed = "通信速度の設定でエラーが発生しました";
constexpr const char* kCharSizeFailed = "通信ビット数の設定でエラーが発生しました";
constexpr const char* kStopBitFailed = "通信ストップビット数の設定でエラーが発生しました";
constexpr const char* kParityFailed = "通信パリティチェックの設定でエラーが発生しました";
constexpr const char* kFlowCtrlFailed = "通信フロー制御の設定で失敗しました";
constexpr const char* kTimeOutFailed = "通信タイムアウト時間の設定で失敗しました";
constexpr const char* kXonFailed = "Ｘｏｎ文字の設定でエラーが発生しました";
constexpr const char* kXoffFailed = "Ｘｏｆｆ文字の設定でエラーが発生しました";
constexpr const char* kBufferFailed = "通信用ポートのバッファを準備できませんでした";
constexpr const char* kTransThreadFailed = "送信用スレッドを生成できませんでした";
constexpr const char* kReceiveThreadFailed = "受信用スレッドを生成できませんでした";

std::size_t entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n;
}
std::size_t fdCount() {
    return entries("/proc/self/fd");
}

// The text of the ECommError that f raises, or nothing.
template <class F> std::optional<std::string> commError(F f) {
    try {
        f();
    } catch (const ECommError& e) {
        return e.Message();
    }
    return std::nullopt;
}

// ---- Opening and closing ----------------------------------------------------------------------

// The serial line is the television's, whatever its component was set to before: 9600 bit/s,
// 8N1, no handshake on the port.
TEST_F(CommTest, TheSerialLineRunsTheTelevisionsLine) {
    comm.SetBitRate(2400);
    comm.SetCharSize(7);
    comm.SetParityBit(cpbEven);
    comm.SetStopBit(csb2);
    comm.SetFlowCtrl(cfcRtsCts);
    TSerialLine line(&comm);
    line.Open();
    termios t{};
    ASSERT_EQ(::tcgetattr(io.portFd, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
    line.Close();
}

TEST_F(CommTest, OpenCloseLifecycle) {
    const std::size_t fdsBefore = fdCount();
    for (int round = 0; round < 2; ++round) {
        comm.PortOpen();
        EXPECT_NE(comm.Handle(), kInvalidHandle);
        EXPECT_TRUE(comm.IsOpen());
        EXPECT_EQ(threadCount(), 2u) << "two workers while open";
        ASSERT_TRUE(comm.TransString("PING    \r"));
        EXPECT_EQ(peer.read(9), "PING    \r");

        comm.PortClose();
        EXPECT_EQ(comm.Handle(), kInvalidHandle);
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_EQ(threadCount(), 0u) << "workers gone once PortClose returns";
        EXPECT_EQ(fdCount(), fdsBefore);
        EXPECT_EQ(comm.GetTransLength(), 0);
        EXPECT_EQ(comm.GetReceiveLength(), 0);
        EXPECT_FALSE(comm.IsCtsSignal());
        EXPECT_FALSE(comm.IsDsrSignal());
        EXPECT_FALSE(comm.IsRingSignal());
        EXPECT_FALSE(comm.IsRlsdSignal());
        EXPECT_FALSE(comm.TransChar('x'));
        char c;
        EXPECT_EQ(comm.ReceiveBlock(&c, 1), -1);
        EXPECT_EQ(comm.ReceiveChar(), -1);
        comm.PortClose(); // a second close does nothing
        EXPECT_EQ(comm.Handle(), kInvalidHandle);
    }
}

TEST_F(CommTest, OpenOnAnOpenPortRaisesAndKeepsItWorking) {
    comm.PortOpen();
    const unsigned handle = comm.Handle();
    EXPECT_EQ(commError([&] { comm.PortOpen(); }), kAlreadyOpen);
    EXPECT_EQ(comm.Handle(), handle);
    ASSERT_TRUE(comm.TransChar('A'));
    EXPECT_EQ(peer.read(1), "A");
}

TEST_F(CommTest, PortThatDoesNotExistFailsToOpenWithoutWorkers) {
    ASSERT_FALSE(std::filesystem::exists("/dev/ttyS249"));
    comm.SetPortNo(250);
    EXPECT_EQ(commError([&] { comm.PortOpen(); }), kCannotOpen);
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
    EXPECT_EQ(threadCount(), 0u);
}

TEST_F(CommTest, PortHeldByAnotherOpenerFailsToOpen) {
    comm.PortOpen();
    {
        TCommX second;
        EXPECT_EQ(commError([&] { second.PortOpen(); }), kCannotOpen);
        EXPECT_EQ(second.Handle(), kInvalidHandle);
    }
    // The failed attempt must not have taken the first opener's exclusive mode away.
    ASSERT_TRUE(comm.TransChar('B'));
    EXPECT_EQ(peer.read(1), "B");
    comm.PortClose();

    // Held by a program of its own with a lock; once it lets go, the port opens.
    const int other = ::open(peer.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(commError([&] { comm.PortOpen(); }), kCannotOpen);
    ::close(other);
    comm.PortOpen();
    EXPECT_NE(comm.Handle(), kInvalidHandle);
}

// A failure of any step after the device opened leaves the component closed, without workers
// or descriptors, and the device free for the next attempt.
struct LaterStepRow {
    const char* name;
    void (*arrange)(FaultIo&, TCommX&);
    const char* text;
};

class LaterStepFails : public CommTest, public ::testing::WithParamInterface<LaterStepRow> {};

TEST_P(LaterStepFails, LeavesTheComponentClosed) {
    const std::size_t fdsBefore = fdCount();
    GetParam().arrange(io, comm);
    EXPECT_EQ(commError([&] { comm.PortOpen(); }), GetParam().text);
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
    EXPECT_EQ(threadCount(), 0u);
    EXPECT_EQ(fdCount(), fdsBefore);
    EXPECT_FALSE(comm.TransChar('x'));

    io.refuseTcsetattr = 0;
    io.refuseTcgetattr = 0;
    io.failEventfd = 0;
    comm.SetStopBit(csb1);
    comm.SetFlowCtrl(cfcNone);
    comm.SetBufLenTrans(2048);
    comm.PortOpen();
    ASSERT_TRUE(comm.TransChar('C'));
    EXPECT_EQ(peer.read(1), "C");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LaterStepFails,
    ::testing::Values(
        LaterStepRow{"BitRateRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 1; },
                     kBitRateFailed},
        LaterStepRow{"CharSizeRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 2; },
                     kCharSizeFailed},
        LaterStepRow{"ParityRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 3; },
                     kParityFailed},
        LaterStepRow{"StopBitRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 4; },
                     kStopBitFailed},
        LaterStepRow{"FlowCtrlRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 5; },
                     kFlowCtrlFailed},
        // The open's own read (1), then a read before and after each of the five line setters.
        LaterStepRow{"TimeOutsUnreadable", [](FaultIo& io, TCommX&) { io.refuseTcgetattr = 12; },
                     kTimeOutFailed},
        LaterStepRow{"XonRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 6; },
                     kXonFailed},
        LaterStepRow{"XoffRefused", [](FaultIo& io, TCommX&) { io.refuseTcsetattr = 7; },
                     kXoffFailed},
        LaterStepRow{"OneAndAHalfStopBits", [](FaultIo&, TCommX& comm) { comm.SetStopBit(csb1p5); },
                     kStopBitFailed},
        LaterStepRow{"DtrDsrHandshake", [](FaultIo&, TCommX& comm) { comm.SetFlowCtrl(cfcDtrDsr); },
                     kFlowCtrlFailed},
        LaterStepRow{"EmptyTransmitBuffer", [](FaultIo&, TCommX& comm) { comm.SetBufLenTrans(0); },
                     kBufferFailed},
        LaterStepRow{"TransmitWorker", [](FaultIo& io, TCommX&) { io.failEventfd = 1; },
                     kTransThreadFailed},
        LaterStepRow{"ReceiveWorker", [](FaultIo& io, TCommX&) { io.failEventfd = 2; },
                     kReceiveThreadFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommTest, SettersOnAnOpenPort) {
    comm.PortOpen();
    // New XON/XOFF limits from the new input queue size.
    comm.SetBufLenReceive(100);
    EXPECT_EQ(comm.GetDcb().XonLim, 25);
    EXPECT_EQ(comm.GetDcb().XoffLim, 25);

    // A rate below 10 would leave no character time: refused, the old rate stays.
    EXPECT_EQ(commError([&] { comm.SetBitRate(5); }), kBitRateFailed);
    EXPECT_EQ(comm.BitRate(), 9600);
    // Rates outside the table go through the arbitrary-rate interface.
    comm.SetBitRate(31250);
    EXPECT_EQ(comm.GetDcb().BaudRate, 31250u);

    // A pseudo-terminal keeps 8 data bits whatever it is told: the driver's refusal shows,
    // the property keeps the new value and the port stays open and working.
    EXPECT_EQ(commError([&] { comm.SetCharSize(7); }), kCharSizeFailed);
    EXPECT_EQ(comm.CharSize(), 7);
    EXPECT_EQ(commError([&] { comm.SetStopBit(csb1p5); }), kStopBitFailed);
    ASSERT_TRUE(comm.TransChar('D'));
    EXPECT_EQ(peer.read(1), "D");
}

// A setter the driver refuses, wholly or in part, leaves the line as it was before the call.
struct RefusedSetterRow {
    const char* name;
    void (*beforeOpen)(FaultIo&, TCommX&);
    void (*inject)(FaultIo&);
    void (*set)(TCommX&);
    const char* text;
};

void PrintTo(const RefusedSetterRow& row, std::ostream* os) {
    *os << row.name;
}

class RefusedSetter : public CommTest, public ::testing::WithParamInterface<RefusedSetterRow> {
protected:
    termios lineNow() {
        termios t{};
        EXPECT_EQ(::tcgetattr(io.portFd, &t), 0);
        return t;
    }
};

TEST_P(RefusedSetter, LeavesTheDriversPreviousSettings) {
    io.emulateModem = true;
    GetParam().beforeOpen(io, comm);
    comm.PortOpen();
    const termios before = lineNow();
    const int linesBefore = io.modemLines;
    GetParam().inject(io);
    EXPECT_EQ(commError([&] { GetParam().set(comm); }), GetParam().text);
    const termios after = lineNow();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
              std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
    EXPECT_EQ(io.modemLines & (TIOCM_DTR | TIOCM_RTS), linesBefore & (TIOCM_DTR | TIOCM_RTS));
    ASSERT_TRUE(comm.TransChar('R'));
    EXPECT_EQ(peer.read(1), "R");
}

INSTANTIATE_TEST_SUITE_P(
    Setters, RefusedSetter,
    ::testing::Values(
        RefusedSetterRow{"RateOutOfTolerance", [](FaultIo&, TCommX&) {},
                         [](FaultIo& io) { io.customRateFallback = 38400; },
                         [](TCommX& comm) { comm.SetBitRate(31250); }, kBitRateFailed},
        RefusedSetterRow{"HandshakeWithoutCrtscts",
                         [](FaultIo&, TCommX& comm) { comm.SetFlowCtrl(cfcXonXoff); },
                         [](FaultIo& io) { io.dropCrtscts = true; },
                         [](TCommX& comm) { comm.SetFlowCtrl(cfcRtsCts); }, kFlowCtrlFailed},
        // A pseudo-terminal drops PARENB but would keep the parity check of the same request.
        RefusedSetterRow{"ParityOnAPseudoTerminal", [](FaultIo&, TCommX&) {}, [](FaultIo&) {},
                         [](TCommX& comm) { comm.SetParityBit(cpbEven); }, kParityFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommTest, SettersOnAClosedPortOnlyStore) {
    comm.SetStopBit(csb1p5);
    comm.SetCharSize(9);
    comm.SetPortNo(250);
    EXPECT_EQ(comm.StopBit(), csb1p5);
    EXPECT_EQ(comm.CharSize(), 9);
    EXPECT_EQ(comm.PortNo(), 250);
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
    EXPECT_EQ(commError([&] { comm.SetBitRate(9); }), kBitRateFailed);
    EXPECT_EQ(comm.BitRate(), 9600);
}

TEST_F(CommTest, SetPortNoOnAnOpenPortReopensOnTheNewPort) {
    orbeltest::PtyEnd second;
    home.linkPort(2, second.slaveName());
    comm.PortOpen();
    comm.SetPortNo(2);
    EXPECT_NE(comm.Handle(), kInvalidHandle);
    ASSERT_TRUE(comm.TransChar('E'));
    EXPECT_EQ(second.read(1), "E");
    EXPECT_EQ(peer.readFor(100ms), "");

    // A failed reopen leaves it closed.
    EXPECT_EQ(commError([&] { comm.SetPortNo(250); }), kCannotOpen);
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
}

// ---- Modem lines and break (the pseudo-terminal has none: emulated) ----------------------------

TEST_F(CommTest, ModemLinesAndBreak) {
    io.emulateModem = true;
    io.modemLines = TIOCM_CTS | TIOCM_CD;
    io.recording = true;
    comm.PortOpen();
    // cfcNone: DTR and RTS raised by the settings.
    EXPECT_EQ(io.modemLines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    EXPECT_TRUE(comm.IsCtsSignal());
    EXPECT_FALSE(comm.IsDsrSignal());
    EXPECT_FALSE(comm.IsRingSignal());
    EXPECT_TRUE(comm.IsRlsdSignal());
    comm.SetRtsSignal(false);
    EXPECT_EQ(io.modemLines & TIOCM_RTS, 0);
    comm.SetDtrSignal(false);
    comm.SetDtrSignal(true);
    EXPECT_EQ(io.modemLines & TIOCM_DTR, TIOCM_DTR);

    io.clearCalls();
    comm.SendBreak();
    EXPECT_EQ(io.callNames(), (std::vector<std::string>{"brk+", "sleep 300", "brk-"}));

    io.clearCalls();
    comm.PortClose();
    const auto names = io.callNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "dtr-");
    EXPECT_EQ(names[1], "rts-");
}

// ---- Sending ----------------------------------------------------------------------------------

TEST_F(CommTest, TransBlockSplitsIntoBlocksOfBufLenTrans) {
    comm.PortOpen();
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    io.closeGate();
    ASSERT_TRUE(comm.TransBlock(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(comm.GetTransLength(), 5000);
    io.openGate();
    EXPECT_EQ(peer.read(5000), data);
    EXPECT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));
    EXPECT_EQ(io.writeSizes(), (std::vector<std::size_t>{2048, 2048, 904}));
}

TEST_F(CommTest, TheThirtyThirdBlockWaitsWhileEventsAreHandled) {
    comm.SetBufLenTrans(4);
    comm.PortOpen();
    io.closeGate();
    int lengthWhenTimerRan = -1;
    QTimer::singleShot(300ms, [&] {
        lengthWhenTimerRan = comm.GetTransLength();
        io.openGate();
    });
    const std::string data(33 * 4, 'z');
    ASSERT_TRUE(comm.TransBlock(data.data(), static_cast<int>(data.size())));
    // The timer ran inside TransBlock's wait, with 32 blocks queued (one possibly taken by
    // the worker and held at the gate) and the 33rd not yet handed over.
    EXPECT_EQ(lengthWhenTimerRan, 32 * 4);
    EXPECT_EQ(peer.read(data.size()), data);
}

TEST_F(CommTest, ClosingDuringTheWaitForRoomEndsTheTransfer) {
    comm.SetBufLenTrans(4);
    comm.PortOpen();
    io.closeGate();
    QTimer::singleShot(200ms, [&] {
        io.openGate();
        comm.PortClose();
    });
    const std::string data(40 * 4, 'z');
    EXPECT_FALSE(comm.TransBlock(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
    EXPECT_EQ(TTransBlockData::Live.load(), 0);
}

TEST_F(CommTest, EmptyAndClosedTransfers) {
    EXPECT_TRUE(comm.TransBlock("x", 0)) << "size 0 is true even when closed";
    EXPECT_FALSE(comm.TransBlock("x", 1));
    EXPECT_TRUE(comm.TransString(QByteArray()));
    comm.PortOpen();
    EXPECT_TRUE(comm.TransString(QByteArray()));
    EXPECT_FALSE(comm.TransBlock("x", -1));
    EXPECT_FALSE(comm.TransBlock(nullptr, 3));
    EXPECT_EQ(peer.readFor(200ms), "");
    EXPECT_EQ(io.writes, 0);
}

TEST_F(CommTest, ClearTransBufDropsTenQueuedBlocks) {
    comm.SetTimeOutTrans(0); // no time-out: the worker waits for room until told otherwise
    comm.SetBufLenTrans(10);
    comm.PortOpen();
    io.lineStuck = true;
    const std::string data(100, 'q');
    ASSERT_TRUE(comm.TransBlock(data.data(), 100));
    EXPECT_EQ(comm.GetTransLength(), 100);
    EXPECT_TRUE(pumpUntil([&] { return io.writes > 0; })) << "the worker is on block 1";

    comm.ClearTransBuf();
    EXPECT_EQ(comm.GetTransLength(), 0);
    EXPECT_EQ(TTransBlockData::Live.load(), 0) << "every block released";
    io.lineStuck = false;
    EXPECT_EQ(peer.readFor(200ms), "");

    // The worker takes new blocks again.
    ASSERT_TRUE(comm.TransChar('F'));
    EXPECT_EQ(peer.read(1), "F");
}

TEST_F(CommTest, AStalledLineDropsTheRestOfABlockAfterTheWriteTimeOut) {
    comm.SetTimeOutTrans(300);
    comm.PortOpen();
    io.lineStuck = true;
    const auto handedOver = std::chrono::steady_clock::now();
    ASSERT_TRUE(comm.TransString("POWR1   \r"));
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - handedOver, 300ms);
    EXPECT_EQ(TTransBlockData::Live.load(), 0);
    io.lineStuck = false;
    ASSERT_TRUE(comm.TransString("VOLM?   \r"));
    EXPECT_EQ(peer.read(9), "VOLM?   \r");
}

TEST_F(CommTest, AFailedWriteDoesNotStopTheNextBlock) {
    comm.PortOpen();
    io.writeErrno = EIO;
    ASSERT_TRUE(comm.TransString("POWR1   \r"));
    ASSERT_TRUE(pumpUntil([&] { return comm.GetTransLength() == 0; }));
    io.writeErrno = 0;
    ASSERT_TRUE(comm.TransString("VOLM?   \r"));
    EXPECT_EQ(peer.read(9), "VOLM?   \r");
}

// A worker that ends on its own leaves the component as if it had none.
TEST_F(CommTest, ATransmitWorkerThatEndedTakesNoMoreBlocks) {
    comm.PortOpen();
    io.throwOnWrite = true;
    ASSERT_TRUE(comm.TransChar('a'));
    ASSERT_TRUE(pumpUntil([&] { return threadCount() == 1; }));
    EXPECT_EQ(comm.GetTransLength(), 0);
    EXPECT_EQ(TTransBlockData::Live.load(), 0);
    io.throwOnWrite = false;
    EXPECT_FALSE(comm.TransChar('b'));
    EXPECT_EQ(peer.readFor(100ms), "");
    // The next open starts afresh.
    comm.PortClose();
    comm.PortOpen();
    ASSERT_TRUE(comm.TransChar('c'));
    EXPECT_EQ(peer.read(1), "c");
}

TEST_F(CommTest, AReceiveWorkerThatEndedMeansNothingToReceive) {
    comm.OnReceive = nullptr;
    comm.SetTimeOutReceive(100);
    comm.PortOpen();
    io.failEpollWait = true;
    peer.write("a"); // wakes the worker, whose next wait then fails
    ASSERT_TRUE(pumpUntil([&] { return threadCount() == 1; }));
    peer.write("b");
    char buffer[4];
    EXPECT_EQ(comm.ReceiveBlock(buffer, 4), -1);
    EXPECT_EQ(comm.ReceiveChar(), -1);
    io.failEpollWait = false;
    ASSERT_TRUE(comm.TransChar('t')) << "sending goes on";
    EXPECT_EQ(peer.read(1), "t");
}

TEST_F(CommTest, ClearTransBufDoesNotWaitForAnUnhandledErrorNotification) {
    io.emulateCounters = true;
    comm.PortOpen();
    int errors = 0;
    comm.OnError = [&](TCustomCommX*, int state) { errors |= state; };
    // The write fails with an overrun counted: the worker reports it and waits for the main
    // thread, which is busy in ClearTransBuf and does not run the event loop.
    io.writeErrno = EIO;
    io.overruns = 1;
    ASSERT_TRUE(comm.TransBlock("0123456789", 10));
    ASSERT_TRUE(comm.TransBlock("0123456789", 10));
    // Not the event loop: that would handle the notification.
    ASSERT_TRUE(waitOffTheLoop([&] { return comm.WaitingNotifications() != 0; }));
    comm.ClearTransBuf();
    EXPECT_EQ(comm.GetTransLength(), 0);
    EXPECT_TRUE(pumpUntil([&] { return errors != 0; }));
    EXPECT_EQ(errors, 2);
}

// Half-duplex: RTS turned around once per burst, CharTime from the rate, and RTS dropped only
// after the output has drained. The injected interface records the calls with their times.
struct HalfDuplexRow {
    const char* name;
    TCommFlowCtrls mode;
    int bitRate;                    // set on the open port: CharTime follows it
    std::vector<std::string> burst; // the calls of one burst of two frames
};

class HalfDuplex : public CommTest, public ::testing::WithParamInterface<HalfDuplexRow> {};

TEST_P(HalfDuplex, TurnsRtsAroundOncePerBurst) {
    io.sleepDivisor = 1;
    io.emulateModem = true;
    comm.SetFlowCtrl(GetParam().mode);
    comm.PortOpen();
    comm.SetBitRate(GetParam().bitRate);
    io.recording = true;
    const auto handedOver = FaultIo::Clock::now();
    ASSERT_TRUE(comm.TransBlock("POWR1   \r", 9));
    ASSERT_TRUE(comm.TransBlock("VOLM?   \r", 9));
    EXPECT_EQ(peer.read(18), "POWR1   \rVOLM?   \r");
    ASSERT_TRUE(pumpUntil([&] {
        const auto names = io.callNames();
        return names.size() >= GetParam().burst.size();
    }));
    pumpFor(100ms);
    const auto calls = io.calls();
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call.what);
    }
    EXPECT_EQ(names, GetParam().burst);

    if (GetParam().mode == cfcHalfHigh) {
        // sleep 50, rts+, sleep CharTime, write, write, sleep CharTime, rts-
        ASSERT_EQ(calls.size(), 7u);
        const auto charTime = std::chrono::milliseconds(1000 / (GetParam().bitRate / 10) + 1);
        EXPECT_GE(calls[1].at - handedOver, 50ms);
        EXPECT_GE(calls[3].at - calls[1].at, charTime);
        EXPECT_GE(calls[6].at - calls[4].at, charTime);
        EXPECT_EQ(io.modemLines & TIOCM_RTS, 0) << "RTS rests low";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HalfDuplex,
    ::testing::Values(
        HalfDuplexRow{"High",
                      cfcHalfHigh,
                      9600,
                      {"sleep 50", "rts+", "sleep 2", "write 9", "write 9", "sleep 2", "rts-"}},
        HalfDuplexRow{"HighAt300",
                      cfcHalfHigh,
                      300,
                      {"sleep 50", "rts+", "sleep 34", "write 9", "write 9", "sleep 34", "rts-"}},
        HalfDuplexRow{"Low",
                      cfcHalfLow,
                      9600,
                      {"sleep 50", "rts-", "sleep 2", "write 9", "write 9", "sleep 2", "rts+"}},
        HalfDuplexRow{"None", cfcNone, 9600, {"write 9", "write 9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Receiving --------------------------------------------------------------------------------

TEST_F(CommTest, ReceiveCharAndReceiveBlock) {
    comm.OnReceive = nullptr;
    comm.SetTimeOutReceive(200);
    comm.PortOpen();
    peer.write("\xFF");
    EXPECT_EQ(comm.ReceiveChar(), 255);
    EXPECT_EQ(comm.ReceiveChar(), -1) << "nothing came within TimeOutReceive";

    // What has come is returned at once, without waiting for the rest.
    peer.write("abc");
    ASSERT_TRUE(pumpUntil([&] { return comm.GetReceiveLength() == 3; }));
    char buffer[10];
    EXPECT_EQ(comm.ReceiveBlock(buffer, 10), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // A byte that comes while ReceiveBlock waits.
    QTimer::singleShot(50ms, [&] { peer.write("d"); });
    EXPECT_EQ(comm.ReceiveBlock(buffer, 10), 1);
    EXPECT_EQ(buffer[0], 'd');

    EXPECT_EQ(comm.ReceiveBlock(nullptr, 1), -1);
    EXPECT_EQ(comm.ReceiveBlock(buffer, -1), -1);

    peer.write("xyz");
    ASSERT_TRUE(pumpUntil([&] { return comm.GetReceiveLength() == 3; }));
    comm.ClearReceiveBuf();
    EXPECT_EQ(comm.GetReceiveLength(), 0);
}

TEST_F(CommTest, OneEventForBytesThatTwoNotificationsAnnounce) {
    comm.PortOpen();
    // The main thread is busy: the first notification waits, the second byte comes meanwhile.
    peer.write("a");
    ASSERT_TRUE(waitOffTheLoop([&] { return comm.WaitingNotifications() == 1; }));
    peer.write("b");
    ASSERT_TRUE(waitOffTheLoop([&] { return comm.GetReceiveLength() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return receiveEvents > 0; }));
    pumpFor(300ms); // and no second event
    EXPECT_EQ(receiveEvents, 1);
    EXPECT_EQ(lastReceiveSize, 2);
    EXPECT_EQ(received, "ab");
}

TEST_F(CommTest, BytesLeftUnreadDoNotRaiseEventAfterEvent) {
    comm.OnReceive = [&](TCustomCommX*, int) { ++receiveEvents; };
    comm.PortOpen();
    const int waitsBefore = io.epollWaits;
    peer.write("x");
    ASSERT_TRUE(pumpUntil([&] { return receiveEvents == 1; }));
    pumpFor(300ms);
    EXPECT_EQ(receiveEvents, 1);
    EXPECT_LE(io.epollWaits - waitsBefore, 3) << "the receive worker does not spin";
    // New bytes announce themselves again, with everything waiting.
    comm.OnReceive = [&](TCustomCommX*, int size) {
        ++receiveEvents;
        lastReceiveSize = size;
    };
    peer.write("y");
    ASSERT_TRUE(pumpUntil([&] { return receiveEvents == 2; }));
    EXPECT_EQ(lastReceiveSize, 2);
}

TEST_F(CommTest, ErrorThenBreakThenReceiveWithinOneWakeUp) {
    io.emulateCounters = true;
    comm.PortOpen();
    std::vector<std::string> order;
    comm.OnError = [&](TCustomCommX*, int state) {
        order.push_back("error " + std::to_string(state));
    };
    comm.OnBreak = [&](TCustomCommX*) { order.push_back("break"); };
    comm.OnReceive = [&](TCustomCommX* sender, int size) {
        order.push_back("receive " + std::to_string(size));
        char buffer[16];
        sender->ReceiveBlock(buffer, sizeof buffer);
    };
    io.frameErrors = 1;
    io.parityErrors = 3;
    io.breaks = 1;
    peer.write("z");
    ASSERT_TRUE(pumpUntil([&] { return order.size() >= 3; }));
    pumpFor(100ms);
    EXPECT_EQ(order, (std::vector<std::string>{"error 12", "break", "receive 1"}));

    // Counted once: the next wake-up reports only what is new.
    order.clear();
    io.overruns = 1;
    peer.write("w");
    ASSERT_TRUE(pumpUntil([&] { return order.size() >= 2; }));
    pumpFor(100ms);
    EXPECT_EQ(order, (std::vector<std::string>{"error 2", "receive 1"}));
}

TEST_F(CommTest, CloseReleasesAWaitingWorkerAndLateNotificationsDoNothing) {
    comm.PortOpen();
    peer.write("a");
    // The receive worker has posted its notification and waits for the busy main thread.
    ASSERT_TRUE(waitOffTheLoop([&] { return comm.WaitingNotifications() != 0; }));
    comm.PortClose();
    pumpFor(200ms);
    EXPECT_EQ(receiveEvents, 0);

    // Not even after the next open, whose workers are others.
    comm.PortOpen();
    pumpFor(200ms);
    EXPECT_EQ(receiveEvents, 0);
    peer.write("b");
    ASSERT_TRUE(pumpUntil([&] { return receiveEvents == 1; }));
    EXPECT_EQ(received, "b");
}

TEST_F(CommTest, AHandlerMayCloseThePort) {
    comm.OnReceive = [&](TCustomCommX* sender, int) {
        ++receiveEvents;
        sender->PortClose(); // joins the receive worker that waits for this very handler
    };
    comm.PortOpen();
    peer.write("a");
    ASSERT_TRUE(pumpUntil([&] { return receiveEvents == 1; }));
    EXPECT_EQ(comm.Handle(), kInvalidHandle);
}

// A handler that runs inside ReceiveBlock's wait and closes the port, or closes and reopens it:
// the wait ends with -1 at once, not after TimeOutReceive, and reads nothing of the new opening.
class ClosedDuringReceiveWait : public CommTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosedDuringReceiveWait, EndsTheWaitWithMinusOne) {
    const bool reopen = GetParam();
    comm.OnReceive = nullptr;
    comm.SetTimeOutReceive(5000);
    comm.PortOpen();
    QTimer::singleShot(50ms, [&] {
        comm.PortClose();
        if (reopen) {
            comm.PortOpen();
            peer.write("n");
        }
    });
    const auto start = std::chrono::steady_clock::now();
    char buffer[4];
    EXPECT_EQ(comm.ReceiveBlock(buffer, 4), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(comm.Handle() != kInvalidHandle, reopen);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ClosedDuringReceiveWait, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reopens" : "Closes"; });

TEST_F(CommTest, AHandlersExceptionDoesNotCrossTheEventLoop) {
    std::string caught;
    TCustomCommX::UnhandledException = [&](const std::exception* error) {
        caught = error ? error->what() : "?";
    };
    comm.OnReceive = [](TCustomCommX*, int) {
        throw ECommError("handler failed", TCommErrorCause::Caller);
    };
    comm.PortOpen();
    peer.write("a");
    EXPECT_TRUE(pumpUntil([&] { return !caught.empty(); }));
    EXPECT_EQ(caught, "handler failed");
    TCustomCommX::UnhandledException = nullptr;
    // The worker goes on.
    comm.OnReceive = [&](TCustomCommX*, int) { ++receiveEvents; };
    peer.write("b");
    EXPECT_TRUE(pumpUntil([&] { return receiveEvents == 1; }));
}

TEST_F(CommTest, AnIdlePortCostsNothing) {
    comm.PortOpen();
    const int waits = io.epollWaits, polls = io.polls, writes = io.writes, reads = io.reads;
    pumpFor(500ms);
    EXPECT_LE(io.epollWaits - waits, 1);
    EXPECT_EQ(io.polls - polls, 0);
    EXPECT_EQ(io.writes - writes, 0);
    EXPECT_EQ(io.reads - reads, 0);
}

} // namespace
