#pragma once
// A simulated television on a pseudo-terminal, linked as "comN" in the ports folder, so that the
// controller reaches it through its ordinary serial code.
//
// Thread safety: every member of Simulator may be called from any thread at any time; the state
// is kept under one mutex, and the waits block on a condition variable. One I/O thread of the
// simulator's own reads frames, answers them and runs the timed faults; it sleeps in poll().
//
// The line: the simulator holds the far end open and in raw mode itself, so the controller may
// open, close and reopen the port at will. A pts keeps the controller's TIOCEXCL after its
// close; the simulator clears it when it sees the close, but a reopen in the same instant can
// still meet EBUSY (without CAP_SYS_ADMIN), so a controller should drop TIOCEXCL (TIOCNXCL)
// before it closes.
//
// Network mode (Options::listen set): instead of the pseudo-terminal, a TCP listener on a loopback
// address (NetLink.h) serves one connection at a time, optionally behind a login and closed after
// a time without bytes from the client, as a set's LAN control port does. A client closing its
// connection is no hang-up: the next client starts afresh (new login, no half frame kept).
//
// Hang-up: when the hangupAfter-th frame comes, that frame is recorded but not answered, both
// ends are closed (the controller sees POLLHUP), and "comN" is pointed at a name that cannot
// exist, so a reopen fails with ENOENT rather than reach a reused pts or /dev/ttyS(N-1). The
// simulator then only waits to be stopped or destroyed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Television.h"

namespace tvsim {

struct Options {
    int port = 1;
    std::string portsDir; // empty: portname::portsFolder()
    int power = 1;        // starting state
    int volume = 20;
    bool silent = false;
    std::chrono::milliseconds replyDelay{0};
    int splitAt = 0; // >0: send the first splitAt bytes, wait splitGap, send the rest
    std::chrono::milliseconds splitGap{0};
    int overlong = 0; // >0: answer every frame with this many bytes instead (at least 5)
    bool garbage = false;
    int flood = 0; // >0: answer every frame with this many bytes of noise instead, as fast as
                   // the line takes them (a babbling adapter)
    std::chrono::milliseconds unsolicitedEvery{0};
    std::string unsolicitedText = "U\r"; // what the set sends on its own
    int hangupAfter = 0;                 // >0: hang up when this many frames have come
    std::string logPath;                 // "-" stdout, empty none

    // Network mode: "HOST:PORT" on a loopback address, port 0 for a free one; empty: the
    // pseudo-terminal. `port` and `portsDir` are not used then.
    std::string listen;
    std::string loginName; // not empty: ask "login: " and "Password: " on each connection
    std::string loginPassword;
    std::string banner; // sent on each connection, before the login prompt or after it
    bool bannerAfterLogin = false;
    std::chrono::milliseconds idleClose{0}; // >0: close a connection that sent nothing so long
};

// Throws std::invalid_argument naming the first field out of range.
void validate(const Options& options);

class Simulator {
public:
    // Opens the pseudo-terminal, links it, starts the I/O thread. Throws std::invalid_argument
    // for options out of range and std::runtime_error (with the path and the reason) when the
    // terminal, the ports folder, the link or the log cannot be made, or when "comN" already
    // exists and is not a stale link of a simulator.
    explicit Simulator(Options options);
    ~Simulator(); // stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::string linkPath() const;  // <portsDir>/com<N>; empty in network mode
    std::string slavePath() const; // /dev/pts/K; empty in network mode
    // Network mode: what a client connects to, the port bound ("127.0.0.1:40123",
    // "[::1]:40123"); empty on the pseudo-terminal.
    std::string address() const;
    State state() const;
    void setPower(int p);
    void setVolume(int v);

    // Changes the fault fields at run time: silent, replyDelay, splitAt, splitGap, overlong,
    // garbage, flood, unsolicitedEvery, unsolicitedText, hangupAfter. The others are ignored.
    // Replies already scheduled keep their timing; hangupAfter counts frames from this call on.
    // Returns when the I/O thread has taken them up.
    // Replies go out in the order of their frames, each no sooner than replyDelay after its
    // frame came; the gap of a split reply counts from the send of its first piece.
    void setOptions(const Options& faults);

    // Every well-formed frame received so far, raw 9 bytes with the CR, in order.
    std::vector<std::string> frames() const;
    // For each of frames(), when the read that brought its last byte returned: the moment the
    // frame had reached this end, before any work of the simulator on it.
    std::vector<std::chrono::steady_clock::time_point> frameTimes() const;
    // Every malformed line (answered "ERR\r"), as received.
    std::vector<std::string> junk() const;
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearFrames(); // frames and junk

    void sendRaw(const std::string& bytes); // towards the controller, now

    // Blocks until every reply, flood and raw byte due so far has been written to the line
    // (true), or the time is up, or the simulator hung up or stopped (false). Unsolicited bytes
    // still to come are not waited for.
    bool waitUntilSent(std::chrono::milliseconds timeout) const;

    // How often others opened and closed the far end (/dev/pts/K) since the start: a test can
    // see that the controller released the port. Zero when inotify is not available.
    // In network mode: connections taken, and connections ended (by either side).
    std::size_t portOpens() const;
    std::size_t portCloses() const;
    bool waitForPortCloses(std::size_t count, std::chrono::milliseconds timeout) const;

    bool hungUp() const;
    // Blocks until the simulator has hung up (true) or stopped, or the time is up (false).
    bool waitForHangUp(std::chrono::milliseconds timeout) const;
    bool running() const; // neither hung up nor stopped

    // Ends the I/O thread, closes both ends and removes the link if it is still ours.
    // Idempotent; safe to call from several threads at once.
    void stop();
    // stop(), as an adapter pulled out: the link is left pointing at a name that cannot exist, so
    // that the controller's tries to open the port again fail (with no link at all it would try
    // /dev/ttyS(N-1)) until a new simulator on the same port takes the link over.
    void unplug();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace tvsim
