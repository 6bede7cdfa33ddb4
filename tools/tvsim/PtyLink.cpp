#include "PtyLink.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tvsim {

void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

std::string errnoText(int err) {
    return std::strerror(err);
}

void fail(const std::string& what, int err) {
    throw std::runtime_error("tvsim: " + what + ": " + errnoText(err));
}

namespace {

std::string readLink(const std::string& path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

bool isPtsPath(const std::string& target) {
    return target.rfind("/dev/pts/", 0) == 0;
}

// A link left by a simulator that is gone: it names a pseudo-terminal that no longer exists.
// A link to anything else may be a user's real device and is never touched.
bool isStaleLink(const std::string& target) {
    struct stat st {};
    return isPtsPath(target) && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
}

// Replaces `link` by a symlink to `target` in one step, so no one sees it missing: a missing
// link would send the controller to /dev/ttyS(N-1).
void replaceLink(const std::string& link, const std::string& target) {
    std::string tmp = link + ".tvsim-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) {
        fail("cannot create " + tmp, errno);
    }
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot replace " + link, err);
    }
}

} // namespace

PtyLink::PtyLink(const std::string& portsDir, int port) {
    std::error_code ec;
    std::filesystem::create_directories(portsDir, ec);
    if (ec) {
        throw std::runtime_error("tvsim: cannot create the ports folder " + portsDir + ": " +
                                 ec.message());
    }
    link_ = portsDir + "/com" + std::to_string(port);

    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master_) {
        fail("cannot open a pseudo-terminal", errno);
    }
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
        fail("cannot unlock the pseudo-terminal", errno);
    }
    char name[64];
    if (int err = ::ptsname_r(master_.get(), name, sizeof name); err != 0) {
        fail("cannot name the pseudo-terminal", err);
    }
    slave_ = name;
    deadTarget_ = "/dev/pts/tvsim-hung-up-" + std::to_string(::getpid()) + "-" +
                  slave_.substr(std::string("/dev/pts/").size());

    // Holding the far end ourselves keeps the master from seeing a hang-up each time the
    // controller closes the port. Raw mode right away: no echo of a frame before the controller
    // has set the line up.
    slaveHold_.reset(::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!slaveHold_) {
        fail("cannot open " + slave_, errno);
    }
    termios tio{};
    if (::tcgetattr(slaveHold_.get(), &tio) != 0) {
        fail("cannot read the settings of " + slave_, errno);
    }
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    if (::tcsetattr(slaveHold_.get(), TCSANOW, &tio) != 0) {
        fail("cannot set " + slave_ + " to raw mode", errno);
    }

    // On a pseudo-terminal the exclusive flag (TIOCEXCL) that the controller sets outlives its
    // close, since the master keeps the terminal alive: a reopen by a user without
    // CAP_SYS_ADMIN would fail with EBUSY. Watching for closes lets us clear it. Without
    // inotify (limits reached) the simulator still works, only reopening may fail.
    watch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch_ && ::inotify_add_watch(watch_.get(), slave_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        watch_.reset();
    }

    placeLink();
}

PtyLink::~PtyLink() {
    close();
}

void PtyLink::placeLink() {
    if (::symlink(slave_.c_str(), link_.c_str()) == 0) {
        return;
    }
    if (errno != EEXIST) {
        fail("cannot create " + link_, errno);
    }
    struct stat st {};
    if (::lstat(link_.c_str(), &st) != 0) {
        fail("cannot inspect " + link_, errno);
    }
    std::string target = S_ISLNK(st.st_mode) ? readLink(link_) : std::string();
    if (!S_ISLNK(st.st_mode) || !isStaleLink(target)) {
        throw std::runtime_error(
            "tvsim: " + link_ + " already exists" +
            (S_ISLNK(st.st_mode) ? " and points to " + target : " and is not a link") +
            "; it is left alone. Choose another port, or remove it if it is not in use.");
    }
    replaceLink(link_, slave_);
}

bool PtyLink::readWatch(const std::function<void(bool opened)>& seen) {
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    for (;;) {
        ssize_t n = ::read(watch_.get(), buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (ssize_t off = 0; off < n;) {
            auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            if (ev->mask & IN_OPEN) {
                seen(true);
            }
            if (ev->mask & IN_CLOSE) {
                seen(false);
                closed = true;
            }
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    if (closed) {
        ::ioctl(slaveHold_.get(), TIOCNXCL);
    }
    return closed;
}

void PtyLink::hangUp() {
    // The master first: closing it is what the controller sees as the hang-up.
    master_.reset();
    slaveHold_.reset();
    watch_.reset();
    // The pts number is free now and may go to someone else's terminal; point the link at a
    // name that cannot exist, so that the controller's reopen fails instead of reaching
    // another terminal or, with no link at all, /dev/ttyS(N-1).
    if (readLink(link_) == slave_) {
        replaceLink(link_, deadTarget_);
    }
}

void PtyLink::unplug() {
    closed_ = true;
    hangUp();
}

void PtyLink::close() {
    master_.reset();
    slaveHold_.reset();
    watch_.reset();
    if (closed_) {
        return;
    }
    closed_ = true;
    std::string target = readLink(link_);
    if (target == slave_ || target == deadTarget_) {
        ::unlink(link_.c_str());
    }
}

} // namespace tvsim
