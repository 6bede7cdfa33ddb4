// What an ECommError tells besides its text: whose the failure was and the errno behind it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "CommTest.h"

namespace {

// A row's act gets the fixture's own FaultIo and TCommX, so it can arm a fault and then make the
// call that trips it. An error of 0 means that no errno lies behind the failure.
struct CauseRow {
    const char* name;
    void (*act)(FaultIo&, TCommX&);
    TCommErrorCause cause;
    int error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CauseRow's namespace;
// otherwise failures print the row's raw bytes.
void PrintTo(const CauseRow& row, std::ostream* os) {
    *os << row.name;
}

class CommErrorCause : public commtest::CommTest, public ::testing::WithParamInterface<CauseRow> {};

TEST_P(CommErrorCause, NamesWhoseFailureItWasAndItsErrno) {
    try {
        GetParam().act(io, comm);
        // Reached only when act returns without raising, so a row cannot pass by doing nothing.
        FAIL() << "no ECommError";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Cause(), GetParam().cause);
        EXPECT_EQ(e.Errno(), GetParam().error) << std::strerror(e.Errno());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CommErrorCause,
    ::testing::Values(
        CauseRow{"AlreadyOpen",
                 [](FaultIo&, TCommX& comm) {
                     comm.PortOpen();
                     comm.PortOpen();
                 },
                 TCommErrorCause::Caller, 0},
        CauseRow{"RateBelowTen", [](FaultIo&, TCommX& comm) { comm.SetBitRate(5); },
                 TCommErrorCause::Caller, 0},
        CauseRow{"EmptyTransmitBuffer",
                 [](FaultIo&, TCommX& comm) {
                     // On a closed port the length is only stored; PortOpen raises.
                     comm.SetBufLenTrans(0);
                     comm.PortOpen();
                 },
                 TCommErrorCause::Caller, 0},
        CauseRow{"NoDevice",
                 [](FaultIo&, TCommX& comm) {
                     // Port 250 is device ttyS249, one lower. A failed assertion leaves only this
                     // lambda, so FAIL in the test body reports as well.
                     ASSERT_FALSE(std::filesystem::exists("/dev/ttyS249"));
                     comm.SetPortNo(250);
                     comm.PortOpen();
                 },
                 TCommErrorCause::System, ENOENT},
        // The open's own read (1), then a read before and after each of the five line setters.
        CauseRow{"SettingsUnreadable",
                 [](FaultIo& io, TCommX& comm) {
                     // 1 + 5 * 2 = 11 reads succeed; the 12th belongs to the time-out step.
                     io.refuseTcgetattr = 12;
                     comm.PortOpen();
                 },
                 TCommErrorCause::System, EIO},
        CauseRow{"NoDescriptorForTheWorker",
                 [](FaultIo& io, TCommX& comm) {
                     // The first eventfd belongs to the transmit worker, the second to the receive
                     // worker.
                     io.failEventfd = 1;
                     comm.PortOpen();
                 },
                 TCommErrorCause::System, EMFILE},
        CauseRow{"OneAndAHalfStopBits",
                 [](FaultIo&, TCommX& comm) {
                     comm.SetStopBit(csb1p5);
                     comm.PortOpen();
                 },
                 TCommErrorCause::Unsupported, 0},
        CauseRow{"DriverRefusesTheCall",
                 [](FaultIo& io, TCommX& comm) {
                     // The first tcsetattr sets the bit rate.
                     io.refuseTcsetattr = 1;
                     comm.PortOpen();
                 },
                 TCommErrorCause::Unsupported, EINVAL},
        CauseRow{"RateNotKept",
                 [](FaultIo& io, TCommX& comm) {
                     comm.PortOpen();
                     // Armed after the open, so only the next call meets it: 31250 is asked for
                     // and 38400 results, about 23 % too fast. No system call failed, hence errno
                     // 0.
                     io.customRateFallback = 38400;
                     comm.SetBitRate(31250);
                 },
                 TCommErrorCause::Unsupported, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
