#pragma once
// The serial component's test fixture: COM1 on a real pseudo-terminal, reached through the
// fault-injecting system calls. Shared by the component's test files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CommX.h"
#include "FaultIo.h"
#include "PtyEnd.h"
#include "TvSimFixture.h"

namespace commtest {

inline constexpr unsigned kInvalidHandle = 0xFFFFFFFFu;

// The component's workers now running (they name themselves).
inline std::size_t threadCount() {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "CommTrans" || name == "CommReceive";
    }
    return n;
}

// COM1 is a pseudo-terminal; the component talks to it through a FaultIo that injects nothing
// unless a test asks, with the fixed delays ten times shorter.
class CommTest : public ::testing::Test {
protected:
    CommTest() {
        home.linkPort(1, peer.slaveName());
        io.sleepDivisor = 10;
        comm.SetFlowCtrl(cfcNone);
        comm.OnReceive = [this](TCustomCommX* sender, int size) {
            ++receiveEvents;
            lastReceiveSize = size;
            std::string buffer(static_cast<std::size_t>(size), '\0');
            const int n = sender->ReceiveBlock(buffer.data(), size);
            if (n > 0) {
                received.append(buffer.data(), static_cast<std::size_t>(n));
            }
        };
    }

    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd peer;
    FaultIo io;
    TCommX comm{nullptr, &io};
    std::string received;
    int receiveEvents = 0;
    int lastReceiveSize = 0;
};

} // namespace commtest
