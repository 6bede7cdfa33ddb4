#pragma once
// The simulator's end of the line: a pseudo-terminal whose far end (the "device" the controller
// opens) is held open in raw mode by the simulator and linked as "comN" in the ports folder.
// One thread at a time; the simulator uses it from its I/O thread, and from its constructor and
// stop() while that thread is not running.

#include <functional>
#include <string>

namespace tvsim {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

std::string errnoText(int err);
// Throws std::runtime_error "tvsim: <what>: <the reason>".
[[noreturn]] void fail(const std::string& what, int err);

class PtyLink {
public:
    // Makes the ports folder if needed, opens the terminal, holds its far end in raw mode at
    // 9600 bit/s, watches its opens and closes, and links it as "comN". Throws
    // std::runtime_error (with the path and the reason) when any of it cannot be made, or when
    // "comN" already exists and is not a stale link of a simulator.
    PtyLink(const std::string& portsDir, int port);
    ~PtyLink(); // close()
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    const std::string& link() const { return link_; }
    const std::string& slave() const { return slave_; }
    // The simulator's side of the terminal; -1 once hung up or closed.
    int master() const { return master_.get(); }
    // Readable when the far end was opened or closed by others; -1 without inotify.
    int watch() const { return watch_.get(); }

    // Takes what the watch has seen, calling seen(true) for each open and seen(false) for each
    // close, in order. After a close the far end's exclusive flag is cleared. Returns whether a
    // close was seen.
    bool readWatch(const std::function<void(bool opened)>& seen);

    // Closes both ends (the controller sees POLLHUP) and points "comN" at a name that cannot
    // exist. Throws std::runtime_error when the link cannot be replaced; the ends are closed
    // even then.
    void hangUp();

    // Closes both ends and removes "comN" if it is still ours. Idempotent.
    void close();
    // Closes both ends as an adapter pulled out: "comN" is left pointing at a name that cannot
    // exist, as a by-id link whose adapter is gone, until a new simulator takes it over. Throws
    // as hangUp() does; close() does nothing after it.
    void unplug();

private:
    void placeLink();

    std::string link_;
    std::string slave_;
    std::string deadTarget_; // what the link points to after a hang-up
    Fd master_;
    Fd slaveHold_;
    Fd watch_;
    bool closed_ = false;
};

} // namespace tvsim
