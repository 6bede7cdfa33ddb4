#pragma once
// The far end of a test's serial line: a pseudo-terminal whose slave is linked as COMn in a
// temporary ports folder (XDG_CONFIG_HOME points there while the object lives).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

class TempPorts {
public:
    TempPorts() {
        char pattern[] = "/tmp/orbel-link-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(portsDir());
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (old) {
            old_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~TempPorts() {
        if (hadOld_) {
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string portsDir() const { return dir_ + "/orbel-controler/ports"; }
    void link(int portNo, const std::string& target) const {
        const std::string path = portsDir() + "/com" + std::to_string(portNo);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::create_symlink(target, path);
    }

private:
    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
};

class PtyPeer {
public:
    PtyPeer() {
        char name[128];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            std::abort();
        }
        slaveName_ = name;
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        // Keep the slave open ourselves only long enough to set it up: the component opens
        // it exclusively.
        ::close(slave_);
        slave_ = -1;
    }
    ~PtyPeer() { hangUp(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slaveName() const { return slaveName_; }
    int master() const { return master_; }

    void send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Reads until count bytes came or the time-out ran out; returns what came.
    std::string receive(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (n < 0 && errno != EAGAIN)) {
                break;
            }
        }
        return got;
    }

    // Whatever arrives within the given time.
    std::string drain(std::chrono::milliseconds during) const {
        return receive(static_cast<std::size_t>(-1), during);
    }

    // Closing the master hangs the slave up, as pulling out a USB adapter does.
    void hangUp() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};
