#include "CrashSafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens the file only when it is a regular one. A name that leads to a device must not open it
// even for a moment: opening a serial port raises its DTR line, and a FIFO can block. The type is
// read through an O_PATH descriptor, which opens nothing, and the file is then reopened through
// that descriptor, so a name swapped in between is never followed. -1 with errno set on failure;
// EINVAL for anything but a regular file.
int OpenRegularFile(const QByteArray& path, int flags) {
    const int probe = ::open(path.constData(), O_PATH | O_CLOEXEC);
    if (probe < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(probe, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(probe);
        errno = EINVAL;
        return -1;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(probe);
    int fd = ::open(self.constData(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: open the name, without blocking, and keep it only if it is the file checked.
        fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat now {};
        if (fd >= 0 &&
            (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            ::close(fd);
            fd = -1;
            errno = EINVAL;
        }
    }
    const int error = errno;
    ::close(probe);
    errno = error;
    return fd;
}

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// For a file in a folder where no new file may be made: rewritten where it stands. Not
// crash-safe, but the only write possible there.
bool WriteInPlace(const QByteArray& target, const QByteArray& bytes) {
    const int fd = OpenRegularFile(target, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    // Written before it is cut to size: a failure part-way leaves the old tail, not nothing.
    bool ok = WriteAll(fd, bytes) && ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace

namespace crashsafe {

ReadStatus ReadWholeFile(const QByteArray& path, QByteArray& out) {
    out.clear();
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) {
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return ReadStatus::Failed;
        }
    }
    ::close(fd);
    return ReadStatus::Ok;
}

// A symbolic link to the settings file stays a link: the write goes to the file behind it. A
// link that leads nowhere gives an empty name: following it would make a file wherever a copied
// or shared settings folder points.
QString WriteTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    return info.canonicalFilePath();
}

// The whole new content goes to a new file in the same folder, which then replaces the old one
// in one rename: whenever the process dies, the file is either the old one or the new one.
// Where the folder refuses new files, an existing file is written in place instead. Returns
// false, leaving no new file behind, when any step fails.
bool ReplaceFile(const QString& target, const QByteArray& bytes, const struct stat* old,
                 const std::function<void()>& beforeRename) {
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const QByteArray targetName = QFile::encodeName(target);

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + u'.' +
                                     QString::number(QRandomGenerator::global()->generate(), 36));
        // 0666 lets the umask decide, as for any new file; an old file's bits are copied below.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0666);
        if (fd < 0 && errno != EEXIST) {
            if (old && (errno == EACCES || errno == EPERM)) {
                return WriteInPlace(targetName, bytes);
            }
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }

    bool ok = WriteAll(fd, bytes);
    if (ok && old) {
        // Only the permission bits: a set-user-ID or sticky bit in a copied file is no setting.
        ok = ::fchmod(fd, old->st_mode & 0777) == 0;
        // Keeps the owner when root rewrites another user's file; failing that is no error.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && beforeRename) {
        beforeRename();
    }
    ok = ok && ::rename(tempName.constData(), targetName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // Makes the rename itself durable. Some file systems refuse fsync on a folder; the new file
    // is in place by now either way.
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace crashsafe
