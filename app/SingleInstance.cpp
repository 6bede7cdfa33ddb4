/*
 * Opens the guard file, checks it and locks it without waiting; the descriptor reaches fd_ only
 * when all of that succeeds, so a failed Acquire() can be tried again.
 */
#include "SingleInstance.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceGuard::~InstanceGuard() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

GuardResult InstanceGuard::Acquire(const std::string& path) {
    // An empty path fails even while the guard is held; otherwise a repeated call just confirms
    // it.
    if (path.empty() || fd_ >= 0) {
        return path.empty() ? GuardResult::CreationFailed : GuardResult::Acquired;
    }
    // O_NOFOLLOW: a link planted under the guard's name must not make us lock (or create) a file
    // elsewhere.
    int fd;
    do {
        // Without O_CLOEXEC, a program started from here could inherit the descriptor and keep the
        // lock after this process ends.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return GuardResult::CreationFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return GuardResult::CreationFailed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? GuardResult::AlreadyExists : GuardResult::CreationFailed;
    }
    fd_ = fd;
    return GuardResult::Acquired;
}

QString InstanceGuardPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/RIVOKA");
}
