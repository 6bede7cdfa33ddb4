/*
 * Passes most calls straight to the system call of the same name, adding no checks, so results and
 * errno reach the caller untouched. Callers share the one object from posix(), which has no data
 * members and so needs no lock. Retrying after a signal is left to them, with retryIoctl doing it
 * for ioctl.
 */
#include "SysIo.h"

#include <termios.h>

#include <cerrno>

#include <csignal>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

int SysIo::open(const char* path, int flags) {
    // The leading :: matters: without it the method would call itself. No mode is passed, so flags
    // must not include O_CREAT.
    return ::open(path, flags);
}
int SysIo::close(int fd) {
    return ::close(fd);
}
int SysIo::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int SysIo::stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
ssize_t SysIo::readlink(const char* path, char* buffer, size_t size) {
    // Adds no terminating zero, and a result equal to size may be a cut-off path.
    return ::readlink(path, buffer, size);
}
int SysIo::kill(pid_t pid, int signal) {
    return ::kill(pid, signal);
}
std::string SysIo::systemPath(const std::string& path) {
    return path;
}
bool SysIo::activeConsoles(std::string& names) {
    std::ifstream in("/sys/class/tty/console/active");
    // If the file does not open, names keeps its old content, so go by the result; a readable but
    // empty list still returns true.
    if (!in) {
        return false;
    }
    names.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
ssize_t SysIo::read(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}
ssize_t SysIo::write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int SysIo::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}
int SysIo::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
int SysIo::tcgetattr(int fd, termios* t) {
    return ::tcgetattr(fd, t);
}
int SysIo::tcsetattr(int fd, int action, const termios* t) {
    return ::tcsetattr(fd, action, t);
}
int SysIo::tcflush(int fd, int queue) {
    return ::tcflush(fd, queue);
}
int SysIo::flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int SysIo::eventfd(unsigned initial, int flags) {
    return ::eventfd(initial, flags);
}
int SysIo::epoll_create1(int flags) {
    return ::epoll_create1(flags);
}
int SysIo::epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    return ::epoll_ctl(epfd, op, fd, event);
}
int SysIo::epoll_wait(int epfd, epoll_event* events, int max, int timeoutMs) {
    return ::epoll_wait(epfd, events, max, timeoutMs);
}
void SysIo::sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

SysIo& SysIo::posix() {
    // Built on first use, once even if several threads arrive together.
    static SysIo io;
    return io;
}

int retryIoctl(SysIo& io, int fd, unsigned long request, void* arg) {
    int r;
    do {
        // Interrupted twice and then successful, this makes three calls and returns 0. Another
        // error, such as ENOTTY, ends the loop at once with errno intact for the caller.
        r = io.ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}
