// The network mode: frames over a loopback TCP connection, the login, the idle close, one client
// at a time, and a set that vanishes from the network and comes back.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "NetLink.h"
#include "TcpEnd.h"
#include "TvSimFixture.h"

namespace {

using orbeltest::TcpEnd;
using orbeltest::TvSimTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The parameter field is padded with spaces to four characters before the CR, nine bytes in all.
// With the set on, the answer is the two bytes "1\r", which is why so many tests read exactly 2.
const std::string kPowerQuery = "POWR?   \r";

// Each start begins from defaultOptions() again, so a test may start several simulators in turn
// without a fault or login from an earlier one carrying over.
class NetSim : public TvSimTest {
protected:
    // `change` runs after the listen address is set, so a test can replace that too, with
    // "[::1]:0" or with a port used before. Port 0 lets the system pick a free port, so clients
    // must take the real one from sim().address().
    void startNet(const std::function<void(tvsim::Options&)>& change = {}) {
        auto o = defaultOptions();
        o.listen = "127.0.0.1:0";
        if (change) {
            change(o);
        }
        startSim(o);
    }
    void startWithLogin() {
        startNet([](auto& o) {
            o.loginName = "ann";
            o.loginPassword = "s3cret";
        });
    }
};

TEST(NetListenAddress, LoopbackOnlyWithThePortInRange) {
    struct Row {
        const char* text;
        const char* host; // nullptr: refused
        bool ipv6;
        int port;
    };
    const Row rows[] = {
        {"127.0.0.1:0", "127.0.0.1", false, 0},
        {"127.0.0.1:65535", "127.0.0.1", false, 65535},
        {"127.1.2.3:23", "127.1.2.3", false, 23},
        {"[::1]:4660", "::1", true, 4660},
        {"localhost:10002", "127.0.0.1", false, 10002},
        {"127.0.0.1:65536", nullptr, false, 0},
        {"127.0.0.1:-1", nullptr, false, 0},
        {"127.0.0.1:", nullptr, false, 0},
        {"127.0.0.1", nullptr, false, 0},
        {"::1:4660", nullptr, false, 0}, // IPv6 without brackets
        {"0.0.0.0:4660", nullptr, false, 0},
        {"192.168.1.20:4660", nullptr, false, 0},
        {"[::]:4660", nullptr, false, 0},
        {"tv.local:4660", nullptr, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A refused row has no result to compare; its ipv6 and port columns are only fillers.
        if (!row.host) {
            EXPECT_THROW(tvsim::parseListenAddress(row.text), std::invalid_argument);
            continue;
        }
        auto a = tvsim::parseListenAddress(row.text);
        EXPECT_EQ(a.host, row.host);
        EXPECT_EQ(a.ipv6, row.ipv6);
        EXPECT_EQ(a.port, row.port);
    }
}

TEST_F(NetSim, AnswersFramesOnBothLoopbackAddresses) {
    for (const char* listen : {"127.0.0.1:0", "[::1]:0"}) {
        SCOPED_TRACE(listen);
        startNet([&](auto& o) { o.listen = listen; });
        ASSERT_NE(sim().address().find(':'), std::string::npos);
        // Neither loopback host contains ":0", so finding it anywhere would mean that the
        // requested port 0 was echoed instead of the one bound.
        EXPECT_EQ(sim().address().rfind(":0"), std::string::npos) << "the port bound is shown";
        EXPECT_TRUE(sim().linkPath().empty());

        TcpEnd tv(sim().address());
        ASSERT_TRUE(tv.isOpen()) << std::strerror(tv.openError());
        // No greeting without a login: frames are taken at once.
        ASSERT_TRUE(tv.write(kPowerQuery + "VOLM0025\r" + "VOLM?   \r"));
        // Three frames in one write must be cut at their CRs and answered in order: 2 bytes for
        // the power, 3 for "OK\r" and 3 for the volume make 8.
        EXPECT_EQ(tv.read(8), "1\rOK\r25\r");
        EXPECT_EQ(sim().frames().size(), 3u);
        EXPECT_EQ(sim().state().volume, 25);
    }
}

TEST_F(NetSim, LoginAsksNameThenPasswordAndTakesFramesAfter) {
    startWithLogin();
    struct Row {
        const char* name;
        std::string user;
        std::vector<std::string> writes; // after the password prompt, each a read of its own
    };
    // The LF of a CR LF may come in a read of its own: it must not spoil the first frame.
    const Row rows[] = {
        {"CR", "ann\r", {"s3cret\r", kPowerQuery}},
        {"CR LF together", "ann\r\n", {"s3cret\r\n" + kPowerQuery}},
        {"CR LF apart", "ann\r\n", {"s3cret\r", "\n" + kPowerQuery}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One simulator serves all rows, so without this the exact comparison of frames() below
        // would also see the queries of earlier rows.
        sim().clearFrames();
        TcpEnd tv(sim().address());
        ASSERT_TRUE(tv.isOpen());
        ASSERT_EQ(tv.read(7), "login: ");
        // In the CR LF rows the LF behind the name must not count as an empty password line, or
        // the login would fail before the real password is sent.
        ASSERT_TRUE(tv.write(row.user));
        ASSERT_EQ(tv.read(10), "Password: ");
        for (const auto& w : row.writes) {
            ASSERT_TRUE(tv.write(w));
            std::this_thread::sleep_for(20ms); // apart: separate reads at the far end
        }
        EXPECT_EQ(tv.read(2), "1\r");
        // An exact match shows that a late LF was not glued to the front of the frame; the junk
        // check below shows that it was not kept as stray bytes either.
        EXPECT_EQ(sim().frames(), std::vector<std::string>{kPowerQuery});
        EXPECT_TRUE(sim().junk().empty());
    }
}

// The banner comes on each connection, before the login prompt or once the login has passed.
TEST_F(NetSim, ABannerGreetsEachConnection) {
    const std::string banner = "Welcome\r\n";
    startNet([&](auto& o) { o.banner = banner; });
    // Two rounds show that the banner belongs to the connection and not to the start of the
    // simulator. Each client closes at the end of its round, which lets the next one be served.
    for (int connection = 0; connection < 2; ++connection) {
        TcpEnd tv(sim().address());
        ASSERT_TRUE(tv.isOpen());
        EXPECT_EQ(tv.read(banner.size()), banner);
        ASSERT_TRUE(tv.write(kPowerQuery));
        EXPECT_EQ(tv.read(2), "1\r");
    }
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "after the login" : "before the login");
        startNet([&](auto& o) {
            o.loginName = "ann";
            o.loginPassword = "s3cret";
            o.banner = banner;
            o.bannerAfterLogin = after;
        });
        TcpEnd tv(sim().address());
        ASSERT_TRUE(tv.isOpen());
        // The prompt is 7 bytes and the banner 9, so 16 are read when the banner comes first. With
        // the banner after the login, the very first bytes must already be the prompt.
        ASSERT_EQ(tv.read(after ? 7 : banner.size() + 7), after ? "login: " : banner + "login: ");
        ASSERT_TRUE(tv.write("ann\r"));
        ASSERT_EQ(tv.read(10), "Password: ");
        ASSERT_TRUE(tv.write("s3cret\r"));
        if (after) {
            EXPECT_EQ(tv.read(banner.size()), banner);
        }
        // The next two bytes must be the answer itself. A banner sent a second time, after the
        // password, would show up here as "We".
        ASSERT_TRUE(tv.write(kPowerQuery));
        EXPECT_EQ(tv.read(2), "1\r");
    }
}

TEST_F(NetSim, WrongLoginIsRefusedAndClosedWithNoFrameTaken) {
    startWithLogin();
    struct Row {
        const char* name;
        std::string user;
        std::string password;
    };
    // Each row must still get the password prompt, even with a wrong name, so the refusal does not
    // tell which half was wrong. The power query works as a name because it ends in CR like any
    // login line.
    const Row rows[] = {
        {"wrong password", "ann\r", "s3cre\r"},
        {"wrong name", "bob\r", "s3cret\r"},
        {"empty password", "ann\r", "\r"},
        {"name in the wrong case", "Ann\r", "s3cret\r"},
        {"a frame instead of a name", kPowerQuery, "s3cret\r"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TcpEnd tv(sim().address());
        ASSERT_EQ(tv.read(7), "login: ");
        ASSERT_TRUE(tv.write(row.user));
        ASSERT_EQ(tv.read(10), "Password: ");
        // A frame right behind the password must not get through a refused login.
        ASSERT_TRUE(tv.write(row.password + kPowerQuery));
        EXPECT_EQ(tv.read(17), "Login incorrect\r\n");
        EXPECT_TRUE(tv.waitClosed());
    }
    // The frames are never cleared between the rows, so this one check covers all five refused
    // logins.
    EXPECT_TRUE(sim().frames().empty());
    EXPECT_TRUE(sim().running()) << "a refused client is no hang-up";

    // A line far longer than any name is refused at once, not hoarded.
    TcpEnd flood(sim().address());
    ASSERT_EQ(flood.read(7), "login: ");
    // No CR is sent, so the refusal has to come from the length alone; waiting for the end of the
    // line would hang here.
    ASSERT_TRUE(flood.write(std::string(tvsim::LoginGate::kMaxLine + 1, 'a')));
    EXPECT_EQ(flood.read(17), "Login incorrect\r\n");
    EXPECT_TRUE(flood.waitClosed());
}

TEST_F(NetSim, IdleConnectionIsClosedAndTheNextOneServed) {
    constexpr auto kIdle = 1500ms;
    startNet([&](auto& o) {
        o.loginName = "ann";
        o.loginPassword = "s3cret";
        o.idleClose = kIdle;
    });
    TcpEnd tv(sim().address());
    ASSERT_EQ(tv.read(7), "login: ");
    ASSERT_TRUE(tv.write("ann\r"));
    ASSERT_EQ(tv.read(10), "Password: ");
    ASSERT_TRUE(tv.write("s3cret\r"));
    // Traffic more often than the idle time keeps it open, well past that time.
    const auto start = Clock::now();
    Clock::time_point lastSent;
    // The loop lasts 2000 ms against an idle limit of 1500 ms, with a query about every 250 ms. A
    // limit counted from the connect or the login, and not from the last bytes, would close the
    // line inside it.
    while (Clock::now() - start < kIdle + 500ms) {
        ASSERT_TRUE(tv.write(kPowerQuery));
        lastSent = Clock::now();
        ASSERT_EQ(tv.read(2), "1\r") << "closed while in use";
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(tv.waitClosed(kWait)) << "an idle connection stays open";
    // lastSent is noted after write() returns, so the simulator may have begun counting slightly
    // earlier; the 50 ms allow for that, which leaves 1450 ms as the least accepted.
    EXPECT_GE(Clock::now() - lastSent, kIdle - 50ms);
    ASSERT_TRUE(sim().waitForPortCloses(1, kWait));

    // The next key after an idle close: a new connection, a new login, and the frame answered.
    TcpEnd again(sim().address());
    ASSERT_EQ(again.read(7), "login: ");
    // Name, password and frame go out in one write, so the login must take its two lines and hand
    // the rest on as a frame. The 12 bytes are "Password: " (10) and "1\r" (2).
    ASSERT_TRUE(again.write("ann\rs3cret\r" + kPowerQuery));
    EXPECT_EQ(again.read(12), "Password: 1\r");
    EXPECT_EQ(sim().portOpens(), 2u);
}

TEST_F(NetSim, SecondClientWaitsUntilTheFirstHasGone) {
    startWithLogin();
    // Held by pointer so that it can be closed in mid-test while `second` stays connected.
    auto first = std::make_unique<TcpEnd>(sim().address());
    ASSERT_EQ(first->read(7), "login: ");
    TcpEnd second(sim().address());
    ASSERT_TRUE(second.isOpen()) << "the backlog takes it";
    // A connect succeeds as soon as the kernel queues it, so an open socket does not prove
    // service; only the login prompt would.
    EXPECT_EQ(second.readFor(300ms), "") << "served while another connection is open";

    first.reset();
    EXPECT_EQ(second.read(7), "login: ");
}

TEST_F(NetSim, NewConnectionStartsAfreshAfterOneClosedMidFrame) {
    startNet();
    {
        TcpEnd first(sim().address());
        ASSERT_TRUE(first.write(kPowerQuery));
        ASSERT_EQ(first.read(2), "1\r");
        // If these two bytes outlived the connection, the next query would arrive as "POPOWR?
        // \r", 11 bytes instead of 9, and get no proper answer.
        ASSERT_TRUE(first.write("PO"));
    }
    ASSERT_TRUE(sim().waitForPortCloses(1, kWait));
    TcpEnd second(sim().address());
    ASSERT_TRUE(second.write(kPowerQuery));
    EXPECT_EQ(second.read(2), "1\r");
    EXPECT_TRUE(sim().junk().empty()) << "the half frame of a closed connection was kept";
}

TEST_F(NetSim, FaultsActOnTheNetworkToo) {
    // The two faults combine: the reply is stretched to 6 bytes and then cut after 2, so "1#" goes
    // first and "###\r" follows after the gap. Reading all 6 therefore has to span the 300 ms.
    startNet([](auto& o) {
        o.overlong = 6;
        o.splitAt = 2;
        o.splitGap = 300ms;
    });
    TcpEnd tv(sim().address());
    ASSERT_TRUE(tv.write(kPowerQuery));
    const auto sent = Clock::now();
    EXPECT_EQ(tv.read(6), "1####\r");
    EXPECT_GE(Clock::now() - sent, 300ms);
}

TEST_F(NetSim, SetThatVanishesRefusesUntilOneComesBackOnTheSamePort) {
    startNet([](auto& o) { o.hangupAfter = 2; });
    // Copied because the simulator is replaced below, and the port, picked by the system, must be
    // asked for by number the second time.
    const std::string address = sim().address();
    {
        TcpEnd tv(address);
        ASSERT_TRUE(tv.write(kPowerQuery));
        ASSERT_EQ(tv.read(2), "1\r");
        ASSERT_TRUE(tv.write(kPowerQuery));
        EXPECT_TRUE(tv.waitClosed()) << "the frame that hangs up is not answered";
    }
    // The connect below must not run before the hang-up is complete, or the listener might still
    // take it.
    ASSERT_TRUE(sim().waitForHangUp(kWait));
    TcpEnd refused(address);
    EXPECT_FALSE(refused.isOpen());
    EXPECT_EQ(refused.openError(), ECONNREFUSED);

    startNet([&](auto& o) { o.listen = address; });
    TcpEnd back(address);
    ASSERT_TRUE(back.isOpen()) << std::strerror(back.openError());
    ASSERT_TRUE(back.write(kPowerQuery));
    EXPECT_EQ(back.read(2), "1\r");
}

TEST_F(NetSim, LoginBannerAndIdleCloseNeedTheNetwork) {
    auto o = defaultOptions();
    o.idleClose = 1000ms;
    EXPECT_THROW(tvsim::validate(o), std::invalid_argument);
    // Starting again from the defaults leaves one offending option per check, so each throw has a
    // single cause.
    o = defaultOptions();
    o.loginName = "ann";
    EXPECT_THROW(tvsim::validate(o), std::invalid_argument);
    o = defaultOptions();
    o.banner = "Welcome\r\n";
    EXPECT_THROW(tvsim::validate(o), std::invalid_argument);
    // After the login: only with a login.
    o.listen = "127.0.0.1:0";
    o.bannerAfterLogin = true;
    EXPECT_THROW(tvsim::validate(o), std::invalid_argument);
    o.loginName = "ann";
    EXPECT_NO_THROW(tvsim::validate(o));
}

} // namespace
