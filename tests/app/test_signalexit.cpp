// The end signals through the wake-up pipe, in the test's own process.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "Pump.h"
#include "SignalExit.h"

namespace {

using namespace std::chrono_literals;

TEST(SignalExit, EachEndSignalEndsTheRunOnceFromTheEventLoop) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ends = 0;
        SignalExit exit([&] { ++ends; });
        ASSERT_TRUE(exit.Active());
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_EQ(::raise(signal), 0);
        // The handler only woke the loop: the ending runs there.
        EXPECT_EQ(ends, 0);
        EXPECT_TRUE(pumpUntil([&] { return ends > 0; }, 5s)) << "the signal never ended the run";
        pumpFor(50ms);
        EXPECT_EQ(ends, 1);
    }
}

// A handler that runs on another thread while the object goes must not write into a file that
// took over the pipe's descriptor numbers once they were closed.
TEST(SignalExit, AHandlerStillRunningWritesIntoNoFileThatTookThePipesPlace) {
    for (int round = 0; round < 20; ++round) {
        std::optional<SignalExit> exit;
        exit.emplace([] {});
        ASSERT_TRUE(exit->Active());
        struct sigaction installed {};
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &installed), 0);
        std::atomic<bool> stop{false};
        std::thread handler([&] {
            while (!stop.load()) {
                installed.sa_handler(SIGTERM);
            }
        });
        exit.reset();
        // The lowest free numbers: those the wake-up pipe had.
        int taken[2];
        ASSERT_EQ(::pipe2(taken, O_CLOEXEC | O_NONBLOCK), 0);
        std::this_thread::sleep_for(1ms); // the handler keeps running meanwhile
        stop.store(true);
        handler.join();
        char byte;
        EXPECT_EQ(::read(taken[0], &byte, 1), -1) << "round " << round;
        ::close(taken[0]);
        ::close(taken[1]);
    }
}

} // namespace
