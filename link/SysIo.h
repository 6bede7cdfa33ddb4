#pragma once
// The operating-system calls of the serial component, behind one small interface: POSIX in
// production, a fault-injecting subclass in tests for what a pseudo-terminal cannot produce
// (line errors, breaks, modem lines, failed writes, hang-ups).
//
// Every call returns what the system call returns and leaves errno as it set it; none retries
// EINTR (the callers do, so that a test can inject it). Every member may be called from any
// thread at once.

#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/types.h>

#include <string>

// Not <termios.h>: the arbitrary-rate code includes the kernel's own, clashing termios header.
struct termios;
struct stat;

class SysIo {
public:
    virtual ~SysIo() = default;

    virtual int open(const char* path, int flags);
    virtual int close(int fd);
    virtual int fstat(int fd, struct stat* st);
    virtual int stat(const char* path, struct stat* st);
    virtual ssize_t readlink(const char* path, char* buffer, size_t size);
    // kill(pid, 0) asks whether a process lives.
    virtual int kill(pid_t pid, int signal);
    // Where a path under the system's own folders (/proc, /sys, /run/lock) is read: the path
    // itself; a test moves them into a folder of its own.
    virtual std::string systemPath(const std::string& path);
    // The names of the kernel's active consoles ("ttyS0 tty0"); false when the list cannot be
    // read, so that the console is not known.
    virtual bool activeConsoles(std::string& names);
    virtual ssize_t read(int fd, void* buffer, size_t size);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs);
    // Every ioctl the component issues; arg is null for requests that take none.
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual int tcgetattr(int fd, termios* t);
    virtual int tcsetattr(int fd, int action, const termios* t);
    virtual int tcflush(int fd, int queue);
    virtual int flock(int fd, int operation);
    virtual int eventfd(unsigned initial, int flags);
    virtual int epoll_create1(int flags);
    virtual int epoll_ctl(int epfd, int op, int fd, epoll_event* event);
    virtual int epoll_wait(int epfd, epoll_event* events, int max, int timeoutMs);
    // The fixed delays of opening, closing, breaks and the half-duplex turn-around.
    virtual void sleepFor(std::chrono::milliseconds duration);

    // The process-wide POSIX implementation.
    static SysIo& posix();
};

// An ioctl retried while a signal interrupts it.
int retryIoctl(SysIo& io, int fd, unsigned long request, void* arg);
