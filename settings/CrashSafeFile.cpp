#include "CrashSafeFile.h"

#include "ErrnoWords.h"
#include "FolderTrust.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// How many links a name may pass through before it is taken for a loop.
constexpr int kMaxLinkHops = 8;

// A reason and the way out, each ending in the same full stop as the design's texts.
QString Refused(const QString& why, const QString& remedy) {
    return why + QStringLiteral(". ") + remedy;
}

QString Dangling(const QByteArray& link) {
    return Refused(QStringLiteral("リンク先のファイルがありません"),
                   QStringLiteral("リンク %1 の先にファイルを作るか、リンクを消してください.")
                       .arg(QFile::decodeName(link)));
}

QString NotRegular(const QByteArray& path) {
    return Refused(
        QStringLiteral("通常のファイルではありません"),
        QStringLiteral("%1 を消すか、別の名前に移してください.").arg(QFile::decodeName(path)));
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    bool valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Our own words, not strerror's: the box is Japanese whatever the locale.
QString ErrnoText(int error) {
    const QString why = QString::fromStdString(ErrnoWords(error));
    switch (error) {
    case EACCES:
    case EPERM:
        return Refused(why, QStringLiteral("フォルダーとファイルの権限を確かめてください."));
    case EROFS:
        return Refused(why, QStringLiteral("書き込めるファイルシステムの上で使ってください."));
    case ENOSPC:
    case EDQUOT:
        return Refused(why, QStringLiteral("ディスクに空きを作ってから、もう一度試してください."));
    default:
        return Refused(why, QStringLiteral("原因を取り除いてから、もう一度試してください."));
    }
}

QString TooLargeText(qint64 size, const QString& path) {
    return Refused(QStringLiteral("%1 バイトあり、上限の %2 バイトを超えています")
                       .arg(size)
                       .arg(crashsafe::kMaxFileBytes),
                   crashsafe::TooLargeRemedy(path));
}

// Reads at most maxBytes; one byte more tells a file that grew while it was read.
crashsafe::ReadStatus ReadFd(int fd, QByteArray& out, qint64 maxBytes, qint64* size) {
    using crashsafe::ReadStatus;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return ReadStatus::Failed;
    }
    if (size != nullptr) {
        *size = st.st_size;
    }
    if (st.st_size > maxBytes) {
        return ReadStatus::TooLarge;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
            if (out.size() > maxBytes) {
                if (size != nullptr) {
                    *size = out.size();
                }
                out.clear();
                return ReadStatus::TooLarge;
            }
        } else if (n == 0) {
            return ReadStatus::Ok;
        } else if (errno != EINTR) {
            return ReadStatus::Failed;
        }
    }
}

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

// Opens the name in the checked folder without following a link, and only when it is still the
// regular file that was looked at: a device there is never opened.
Fd OpenChecked(int folder, const QByteArray& name, int flags, const struct stat& seen) {
    Fd fd(
        ::openat(folder, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (fd.valid() && (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
                       now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)) {
        fd.Reset();
        errno = EINVAL;
    }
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

QString FolderProblemOf(int folder, const QByteArray& path) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) {
        return ErrnoText(errno);
    }
    const foldertrust::Problem problem = foldertrust::Judge(st);
    if (problem == foldertrust::Problem::None) {
        return QString();
    }
    const QString shown = QFileInfo(QFile::decodeName(path)).absoluteFilePath();
    return Refused(QString::fromStdString(foldertrust::Why(problem)),
                   QString::fromStdString(foldertrust::Remedy(problem, shown.toStdString())));
}

// Opens and checks the folder that holds path (relative to base unless absolute); leaf is the
// name in it. missing: the folder is not there.
QString OpenFolder(int base, const QByteArray& path, Fd& folder, QByteArray& leaf, bool& missing) {
    missing = false;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray dir = slash < 0    ? QByteArray(".")
                           : slash == 0 ? QByteArray("/")
                                        : path.left(slash);
    leaf = path.mid(slash + 1);
    if (leaf.isEmpty() || leaf == "." || leaf == "..") {
        return NotRegular(path);
    }
    folder = Fd(::openat(base, dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        missing = errno == ENOENT;
        return ErrnoText(errno);
    }
    return FolderProblemOf(folder.get(), dir);
}

// The file that a write to path changes: its checked folder and its name there, following only
// the user's own links, each in a checked folder. exists tells whether it is there; st is its
// status then.
QString Resolve(const QByteArray& path, Fd& folder, QByteArray& leaf, bool& exists,
                struct stat& st) {
    QByteArray name = path;
    QByteArray linkName; // the last link followed, for the texts
    Fd current;
    for (int hops = 0;; ++hops) {
        Fd next;
        QByteArray nextLeaf;
        // A link's target is relative to the folder that holds the link.
        const int base = current.valid() ? current.get() : AT_FDCWD;
        bool missing = false;
        if (QString problem = OpenFolder(base, name, next, nextLeaf, missing); !problem.isEmpty()) {
            return hops > 0 && missing ? Dangling(linkName) : problem;
        }
        current = std::move(next);
        struct stat lst {};
        if (::fstatat(current.get(), nextLeaf.constData(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return ErrnoText(errno);
            }
            // Following a link to make a file wherever it points would let a copied or shared
            // settings folder place files for us.
            if (hops > 0) {
                return Dangling(linkName);
            }
            exists = false;
            folder = std::move(current);
            leaf = nextLeaf;
            return QString();
        }
        if (S_ISLNK(lst.st_mode)) {
            if (lst.st_uid != ::geteuid()) {
                return Refused(
                    QStringLiteral("他のユーザーが作ったリンクです"),
                    QStringLiteral("リンク %1 を消してください.").arg(QFile::decodeName(name)));
            }
            if (hops >= kMaxLinkHops) {
                return ErrnoText(ELOOP);
            }
            QByteArray target(4096, Qt::Uninitialized);
            const ssize_t n =
                ::readlinkat(current.get(), nextLeaf.constData(), target.data(), target.size());
            if (n < 0 || n >= target.size()) {
                return ErrnoText(n < 0 ? errno : ENAMETOOLONG);
            }
            target.truncate(n);
            linkName = name;
            name = target;
            continue;
        }
        if (!S_ISREG(lst.st_mode)) {
            return NotRegular(name);
        }
        if (hops > 0 && lst.st_uid != ::geteuid()) {
            return Refused(QStringLiteral("リンク先が他のユーザーのファイルです"),
                           QStringLiteral("リンク %1 を消し、自分のファイルを使ってください.")
                               .arg(QFile::decodeName(linkName)));
        }
        exists = true;
        st = lst;
        folder = std::move(current);
        leaf = nextLeaf;
        return QString();
    }
}

// For a file in a folder where no new file may be made: rewritten where it stands. Not
// crash-safe, but the only write possible there.
QString WriteInPlace(int folder, const QByteArray& name, const QByteArray& bytes,
                     const struct stat& seen) {
    Fd fd = OpenChecked(folder, name, O_WRONLY, seen);
    if (!fd.valid()) {
        return ErrnoText(errno);
    }
    // Written before it is cut to size: a failure part-way leaves the old tail, not nothing.
    if (!WriteAll(fd.get(), bytes) || ::ftruncate(fd.get(), bytes.size()) != 0 ||
        ::fsync(fd.get()) != 0) {
        return ErrnoText(errno);
    }
    if (::close(fd.release()) != 0) {
        return ErrnoText(errno);
    }
    return QString();
}

} // namespace

namespace crashsafe {

ReadStatus ReadWholeFile(const QByteArray& path, QByteArray& out, qint64 maxBytes, qint64* size) {
    out.clear();
    const Fd fd(OpenRegularFile(path, O_RDONLY));
    if (!fd.valid()) {
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    const ReadStatus status = ReadFd(fd.get(), out, maxBytes, size);
    if (status != ReadStatus::Ok) {
        out.clear();
    }
    return status;
}

QString FolderProblem(const QString& folder) {
    const Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return ErrnoText(errno);
    }
    return FolderProblemOf(fd.get(), QFile::encodeName(folder));
}

QString TooLargeRemedy(const QString& path) {
    return QStringLiteral("%1 を小さくするか、削除してください.").arg(path);
}

// The whole new content goes to a new file in the same folder, which then replaces the old one
// in one rename: whenever the process dies, the file is either the old one or the new one. Every
// step names the file relative to the folder's descriptor, so that a folder or link swapped in
// after the checks is never written to. Where the folder refuses new files, an existing file is
// written in place instead.
QString ReplaceFile(const QString& path,
                    const std::function<QByteArray(const QByteArray&)>& makeContent,
                    const std::function<void()>& beforeRename) {
    // The user's configuration folder is made on the first write, for the user alone: a umask
    // that lets the group write would leave a folder that the checks below refuse.
    foldertrust::MakePrivateFolders(
        QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
    Fd folder;
    QByteArray name;
    bool exists = false;
    struct stat old {};
    if (QString problem = Resolve(QFile::encodeName(path), folder, name, exists, old);
        !problem.isEmpty()) {
        return problem;
    }

    QByteArray content;
    if (exists) {
        // The mode bits decide, not access() alone: for root access() allows every write.
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::faccessat(folder.get(), name.constData(), W_OK, AT_EACCESS) != 0) {
            return Refused(QStringLiteral("書き込みが許可されていません"),
                           QStringLiteral("chmod u+w %1 を実行してください.").arg(path));
        }
        const Fd in = OpenChecked(folder.get(), name, O_RDONLY, old);
        if (!in.valid()) {
            return ErrnoText(errno);
        }
        qint64 size = 0;
        switch (ReadFd(in.get(), content, kMaxFileBytes, &size)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::TooLarge:
            return TooLargeText(size, path);
        default:
            return ErrnoText(errno);
        }
    }
    const QByteArray bytes = makeContent(content);

    QByteArray tempName;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        tempName =
            '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // 0666 lets the umask decide, as for any new file; an old file's bits are copied below.
        fd = Fd(::openat(folder.get(), tempName.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd.valid() && errno != EEXIST) {
            if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
                return WriteInPlace(folder.get(), name, bytes, old);
            }
            return ErrnoText(errno);
        }
    }
    if (!fd.valid()) {
        return ErrnoText(EEXIST);
    }

    bool ok = WriteAll(fd.get(), bytes);
    if (ok && exists) {
        // Only the permission bits: a set-user-ID or sticky bit in a copied file is no setting.
        ok = ::fchmod(fd.get(), old.st_mode & 0777) == 0;
        // Keeps the owner when root rewrites another user's file; failing that is no error.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        }
    }
    ok = ok && ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (ok && beforeRename) {
        beforeRename();
    }
    ok = ok && ::renameat(folder.get(), tempName.constData(), folder.get(), name.constData()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(folder.get(), tempName.constData(), 0);
        return ErrnoText(error);
    }
    // Makes the rename itself durable. Some file systems refuse fsync on a folder; the new file
    // is in place by now either way.
    ::fsync(folder.get());
    return QString();
}

} // namespace crashsafe
