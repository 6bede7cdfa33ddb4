#include "SingleInstance.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kEndingMark[] = "ending\n";
constexpr std::size_t kEndingLength = sizeof kEndingMark - 1;

// The guard's file, opened for the lock; -1 when it cannot be (CreationFailed).
int OpenGuardFile(const std::string& path) {
    // O_NOFOLLOW: a link planted under the guard's name must not make us lock (or create) a file
    // elsewhere.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

GuardResult Lock(int fd, int how) {
    int rc;
    do {
        rc = ::flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        return GuardResult::Acquired;
    }
    return errno == EWOULDBLOCK ? GuardResult::AlreadyExists : GuardResult::CreationFailed;
}

// A blocking lock on a thread of its own, waited for with a bound. The thread and the waiter
// share this; whichever is last closes the file when the waiter gave up.
struct LockWait {
    std::mutex mutex;
    std::condition_variable done;
    int fd = -1;
    bool finished = false;
    bool abandoned = false;
    GuardResult result = GuardResult::AlreadyExists;
};

GuardResult LockWithin(int fd, std::chrono::milliseconds bound) {
    auto wait = std::make_shared<LockWait>();
    wait->fd = fd;
    try {
        std::thread([wait] {
            const GuardResult result = Lock(wait->fd, LOCK_EX);
            const std::lock_guard<std::mutex> lock(wait->mutex);
            wait->result = result;
            wait->finished = true;
            if (wait->abandoned) {
                // Nobody takes it any more: what it got goes again.
                ::close(wait->fd);
            }
            wait->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return GuardResult::AlreadyExists;
    }
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (wait->done.wait_for(lock, bound, [&wait] { return wait->finished; })) {
        return wait->result;
    }
    wait->abandoned = true;
    return GuardResult::AlreadyExists;
}

} // namespace

InstanceGuard::~InstanceGuard() {
    Release();
}

void InstanceGuard::Release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

GuardResult InstanceGuard::Acquire(const std::string& path) {
    return AcquireWithin(path, std::chrono::milliseconds{0});
}

GuardResult InstanceGuard::AcquireWithin(const std::string& path, std::chrono::milliseconds bound) {
    if (path.empty() || fd_ >= 0) {
        return path.empty() ? GuardResult::CreationFailed : GuardResult::Acquired;
    }
    const int fd = OpenGuardFile(path);
    if (fd < 0) {
        return GuardResult::CreationFailed;
    }
    GuardResult result = Lock(fd, LOCK_EX | LOCK_NB);
    if (result == GuardResult::AlreadyExists && bound > std::chrono::milliseconds{0}) {
        result = LockWithin(fd, bound);
        if (result == GuardResult::AlreadyExists) {
            // The waiting thread still uses the file, and closes it when it is done.
            return result;
        }
    }
    if (result != GuardResult::Acquired) {
        ::close(fd);
        return result;
    }
    fd_ = fd;
    // A mark left by a run that ended is no longer true of anyone. Should it stay, a later start
    // that finds this run going on waits for it a while before its box: nothing worse.
    [[maybe_unused]] const int cleared = ::ftruncate(fd_, 0);
    return GuardResult::Acquired;
}

void InstanceGuard::MarkEnding() {
    if (fd_ < 0) {
        return;
    }
    ssize_t written;
    do {
        written = ::pwrite(fd_, kEndingMark, kEndingLength, 0);
    } while (written < 0 && errno == EINTR);
    // A mark that could not be written leaves a later start refused, as before: nothing else.
}

bool InstanceGuard::HolderEnding(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    char text[kEndingLength] = {};
    ssize_t got = -1;
    // Only our own regular file: another user's cannot tell us to wait.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        do {
            got = ::pread(fd, text, sizeof text, 0);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    return got == static_cast<ssize_t>(kEndingLength) &&
           std::memcmp(text, kEndingMark, kEndingLength) == 0;
}

QString InstanceGuardPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/RIVOKA");
}
