#include <gtest/gtest.h>

#include "CommX.h"
#include "PtyPeer.h"
#include "Pump.h"

using namespace std::chrono_literals;

TEST(CommXSmoke, SendsAndReceivesOverAPseudoTerminal) {
    TempPorts ports;
    PtyPeer peer;
    ports.link(1, peer.slaveName());
    TCommX comm;
    comm.SetFlowCtrl(cfcNone);
    std::string got;
    comm.OnReceive = [&](TCustomCommX* sender, int size) {
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const int n = sender->ReceiveBlock(buffer.data(), size);
        if (n > 0) {
            got.append(buffer.data(), static_cast<std::size_t>(n));
        }
    };
    comm.PortOpen();
    EXPECT_NE(comm.Handle(), 0xFFFFFFFFu);
    ASSERT_TRUE(comm.TransBlock("POWR?   \r", 9));
    EXPECT_EQ(peer.receive(9), "POWR?   \r");
    peer.send("OK\r");
    EXPECT_TRUE(pumpUntil([&] { return got.size() >= 3; }));
    EXPECT_EQ(got, "OK\r");
    comm.PortClose();
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
}
