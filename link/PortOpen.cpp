#include "PortOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "CommTypes.h"
#include "ErrnoWords.h"
#include "FolderTrust.h"
#include "PortName.h"
#include "SysIo.h"

namespace portopen {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotOpen = kLineCannotOpen;

// The kernel's lock table and a process's command name are read only this far: a file of the
// system must not stall a scan however large it grows.
constexpr std::size_t kMaxLocksBytes = 1 << 20;
constexpr std::size_t kMaxCommBytes = 64;
constexpr std::size_t kMaxLockFileBytes = 64;

// At most `limit` bytes of the file.
std::string readBounded(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return text;
}

std::string readLine(const std::string& path) {
    std::string line = readBounded(path, kMaxCommBytes);
    line = line.substr(0, line.find('\n'));
    return line;
}

std::string commOf(SysIo& io, long pid) {
    return readLine(io.systemPath("/proc/" + std::to_string(pid) + "/comm"));
}

std::string readLinkText(SysIo& io, const std::string& path) {
    char target[4096];
    const ssize_t n = io.readlink(path.c_str(), target, sizeof target);
    return n > 0 && static_cast<std::size_t>(n) < sizeof target
               ? std::string(target, static_cast<std::size_t>(n))
               : std::string();
}

std::string groupName(gid_t gid) {
    const auto group = foldertrust::Accounts::current().group(gid);
    return group ? group->name : std::to_string(gid);
}

std::string userName(uid_t uid) {
    const auto user = foldertrust::Accounts::current().user(uid);
    return user ? user->name : std::to_string(uid);
}

// A pseudo-terminal's far end: the kernel lists none in /sys, and whoever holds its other end
// (a simulated television, a bridge to the network) has it open by design.
bool isPseudoTerminal(dev_t device) {
    return major(device) == 3 || (major(device) >= 136 && major(device) <= 143);
}

// A terminal of the kernel's tty subsystem (a built-in or USB serial port), as /sys names its
// subsystem; a pseudo-terminal too. Where /sys has no device table at all the kernel cannot be
// asked, and the open's own terminal call is the test.
bool isTerminal(SysIo& io, dev_t device) {
    if (isPseudoTerminal(device)) {
        return true;
    }
    const std::string entry = io.systemPath("/sys/dev/char/" + std::to_string(major(device)) + ":" +
                                            std::to_string(minor(device)));
    const std::string subsystem = readLinkText(io, entry + "/subsystem");
    if (subsystem.empty()) {
        struct stat table {};
        return io.stat(io.systemPath("/sys/dev/char").c_str(), &table) != 0;
    }
    return fs::path(subsystem).filename() == "tty";
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "フォルダ";
    }
    if (S_ISREG(mode)) {
        return "ファイル";
    }
    if (S_ISFIFO(mode)) {
        return "FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "ソケット";
    }
    if (S_ISBLK(mode)) {
        return "ブロック装置";
    }
    return "端末でない装置";
}

// The path as the user knows it: the device a link leads to.
std::string shown(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved.string();
}

std::string reasonText(int portNo, const std::string& path, Refusal refusal, int error,
                       const std::optional<Holder>& holder);

[[noreturn]] void refuse(int portNo, const std::string& path, Refusal refusal, int error,
                         const std::optional<Holder>& holder = std::nullopt) {
    throw ECommError(kCannotOpen, TCommErrorCause::System, error,
                     holder ? reasonText(portNo, path, refusal, error, holder)
                            : Reason(portNo, path, refusal, error),
                     FailureOf(refusal));
}

Refusal refusalForErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return Refusal::Permission;
    case EBUSY:
    case EWOULDBLOCK:
        return Refusal::Busy;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
    case ENOTDIR:
    case ELOOP:
        return Refusal::Missing;
    case EISDIR:
    case ENOTTY:
        return Refusal::NotSerial;
    default:
        return Refusal::Other;
    }
}

std::optional<Holder> lockHolder(SysIo& io, dev_t fileSystem, ino_t inode) {
    std::istringstream locks(readBounded(io.systemPath("/proc/locks"), kMaxLocksBytes));
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"; a waiter's line has "->".
        if (line.find("->") != std::string::npos) {
            continue;
        }
        std::istringstream fields(line);
        std::string id, type, advisory, mode, file;
        long pid = 0;
        if (!(fields >> id >> type >> advisory >> mode >> pid >> file)) {
            continue;
        }
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) {
            continue;
        }
        if (maj == major(fileSystem) && min == minor(fileSystem) && ino == inode && pid > 0) {
            return Holder{static_cast<pid_t>(pid), commOf(io, pid)};
        }
    }
    return std::nullopt;
}

// The lock folder is everyone's (1777): a FIFO planted there would hold a blocking open for
// ever, and a link would have us read whatever it leads to. Only a regular file is read.
std::string readLockFile(SysIo& io, const std::string& path) {
    int fd;
    do {
        fd = io.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd < 0) {
        return {};
    }
    std::string text;
    struct stat st {};
    if (io.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[kMaxLockFileBytes];
        ssize_t n;
        do {
            n = io.read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            text.assign(buffer, static_cast<std::size_t>(n));
        }
    }
    io.close(fd);
    return text;
}

// The pid a lock file names: the pid in ASCII, or as four bytes in the old binary form. None
// for a number that is no process's: 0 and -1 would ask kill() about a whole group or every
// process, and a number too large for a pid must not wrap into one of those.
std::optional<pid_t> lockPid(const std::string& text) {
    if (text.size() == 4 && text.find_first_not_of(" 0123456789\n") != std::string::npos) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        return binary > 0 ? std::optional<pid_t>(binary) : std::nullopt;
    }
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        return std::nullopt;
    }
    long long pid = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), pid);
    if (error != std::errc() || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// A UUCP lock file (/run/lock/LCK..ttyUSB0) of a process that still lives, as terminal programs
// leave it. The name is the device's below /dev, a slash written as "_" (LCK..pts_3).
std::optional<Holder> uucpLockHolder(SysIo& io, const std::string& devicePath) {
    std::error_code ec;
    std::string name = fs::canonical(devicePath, ec).string();
    if (ec || name.rfind("/dev/", 0) != 0 || name.size() <= 5) {
        return std::nullopt;
    }
    name = name.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    const std::optional<pid_t> pid =
        lockPid(readLockFile(io, io.systemPath("/run/lock/LCK.." + name)));
    if (!pid || *pid == ::getpid()) {
        return std::nullopt;
    }
    if (io.kill(*pid, 0) != 0 && errno != EPERM) {
        return std::nullopt; // a stale lock of a process that has gone
    }
    return Holder{*pid, commOf(io, *pid)};
}

// Whether the stop has come, without waiting.
bool stopped(SysIo& io, int stopFd) {
    if (stopFd < 0) {
        return false;
    }
    pollfd stop{stopFd, POLLIN, 0};
    return io.poll(&stop, 1, 0) > 0 && (stop.revents & POLLIN);
}

// Another process with the device open, as far as the user may look. Only the links are read:
// a stat through a descriptor of a file on a network file system can hang, and only a target in
// /dev can be the device.
std::optional<Holder> openerOf(SysIo& io, dev_t device, const OpenerScan& scan) {
    // The stop is looked at every so many links: often enough to end within milliseconds, seldom
    // enough to cost nothing beside the links themselves.
    constexpr int kStopEvery = 128;
    std::error_code ec;
    const pid_t self = ::getpid();
    int links = 0;
    for (fs::directory_iterator it(io.systemPath("/proc"), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.size() > 9 ||
            pid.find_first_not_of("0123456789") != std::string::npos || std::stol(pid) == self) {
            continue;
        }
        std::error_code e;
        for (fs::directory_iterator fd(it->path() / "fd", e), none; !e && fd != none;
             fd.increment(e)) {
            if (links >= scan.maxLinks || (links % kStopEvery == 0 && stopped(io, scan.stopFd))) {
                return std::nullopt;
            }
            ++links;
            const std::string target = readLinkText(io, fd->path().string());
            if (target.rfind("/dev/", 0) != 0) {
                continue;
            }
            struct stat st {};
            if (io.stat(target.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
                return Holder{static_cast<pid_t>(std::stol(pid)), commOf(io, std::stol(pid))};
            }
        }
    }
    return std::nullopt;
}

std::string busyReason(const std::string& device, const std::optional<Holder>& holder) {
    if (!holder) {
        return device +
               " は他のプログラムが使っています (新しいアダプターはモデム管理の ModemManager が"
               "数秒間調べることがあります)。少し待ってから、もう一度試してください.";
    }
    const std::string pid = std::to_string(holder->pid);
    if (holder->pid == ::getpid()) {
        return device + " はこのプログラムが使っています (パネルが開いているポートです).";
    }
    if (holder->name == "orbel-controler") {
        return device + " は ORBEL Controler (pid " + pid + ") が使っています.";
    }
    if (holder->name == "ModemManager") {
        return device + " は ModemManager (pid " + pid +
               ") が調べています。数秒待ってから、もう一度試してください.";
    }
    const std::string name =
        holder->name.empty() ? "pid " + pid : holder->name + " (pid " + pid + ")";
    return device + " は他のプログラム " + name +
           " が使っています。そのプログラムを終えてから、もう一度試してください.";
}

} // namespace

std::optional<Holder> FindHolder(SysIo& io, const std::string& path, bool openers,
                                 const OpenerScan& scan) {
    struct stat st {};
    if (io.stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (auto holder = lockHolder(io, st.st_dev, st.st_ino)) {
        return holder;
    }
    if (auto holder = uucpLockHolder(io, path)) {
        return holder;
    }
    if (openers && S_ISCHR(st.st_mode) && !isPseudoTerminal(st.st_rdev)) {
        return openerOf(io, st.st_rdev, scan);
    }
    return std::nullopt;
}

TLineFailure FailureOf(Refusal refusal) {
    switch (refusal) {
    case Refusal::Busy:
        return TLineFailure::Busy;
    case Refusal::Missing:
        return TLineFailure::NotThere;
    // The setting names something that is no serial line: the user changes the setting or the
    // link, and a key then tries again.
    case Refusal::NotSerial:
    case Refusal::Console:
    case Refusal::Untrusted:
        return TLineFailure::BadAddress;
    // A device just plugged in may be readable only once udev has given it its group.
    case Refusal::Permission:
    case Refusal::ConsoleUnknown:
    case Refusal::Other:
        break;
    }
    return TLineFailure::System;
}

std::string Reason(int portNo, const std::string& path, Refusal refusal, int error) {
    return reasonText(portNo, path, refusal, error,
                      refusal == Refusal::Busy ? FindHolder(SysIo::posix(), path, false)
                                               : std::nullopt);
}

namespace {

std::string reasonText(int portNo, const std::string& path, Refusal refusal, int error,
                       const std::optional<Holder>& holder) {
    const std::string com = "COM" + std::to_string(portNo);
    const std::string link = portname::linkPath(portNo);
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    const std::string device = shown(path);
    switch (refusal) {
    case Refusal::Permission: {
        if (!known) {
            return device + " を使う権限がありません (" + ErrnoWords(error) +
                   ")。装置とフォルダの権限を確かめてください.";
        }
        const std::string group = groupName(st.st_gid);
        const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
        // Only a serial device's group is the one to join: a link to another device must not
        // send the user into its group (joining "input" would let them read every keyboard).
        const bool serial = S_ISCHR(st.st_mode) && isTerminal(SysIo::posix(), st.st_rdev);
        if (groupMayUse && serial && st.st_gid != 0) {
            return device + " を使う権限がありません。グループ " + group +
                   " に入ってください: sudo adduser $USER " + group +
                   " を実行し、ログインし直してください.";
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return device + " を使う権限がありません (所有者 " + userName(st.st_uid) + ", グループ " +
               group + ", " + mode + ")。装置の権限を確かめてください.";
    }
    case Refusal::Busy:
        return busyReason(device, holder);
    case Refusal::Untrusted:
        return com + " のリンク " + link + " を開きません: " + portname::portsFolderProblem();
    case Refusal::Missing: {
        struct stat linkStat {};
        if (::lstat(link.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
            std::error_code ec;
            const std::string target = fs::read_symlink(link, ec).string();
            return com + " のリンク " + link + " の先 " + target +
                   " がありません。アダプターを差し込むか、リンクを直してください.";
        }
        return com + " の装置 " + path + " がありません。アダプターを差し込み、" +
               portname::portsFolder() + " にリンク com" + std::to_string(portNo) +
               " を作ってください.";
    }
    case Refusal::NotSerial:
        return device + " はシリアルポートではありません (" +
               (known ? kindOf(st.st_mode) : "端末でない装置") + ")。リンク " + link +
               " をシリアルポートに向けてください.";
    case Refusal::Console:
        return device +
               " はこのマシンのコンソールなので、開きません。別の COM 番号を選んでください.";
    case Refusal::ConsoleUnknown:
        return "コンソールがどの装置か分からない (/sys/class/tty/console/active を読めない) ため、"
               "内蔵ポート " +
               device + " は開きません。USB アダプターを使ってください.";
    case Refusal::Other:
        break;
    }
    return device + ": " + ErrnoWords(error) + ".";
}

} // namespace

int OpenExclusive(SysIo& io, int portNo, Openers openers, const OpenerScan& scan) {
    const std::string path = portname::devicePath(portNo);
    // Whoever may change the ports folder's links would choose what is opened.
    if (portname::hasLink(portNo) && !portname::portsFolderProblem().empty()) {
        refuse(portNo, path, Refusal::Untrusted, EPERM);
    }
    const portname::Consoles consoles(io);

    // Checked before the open, which raises DTR on whatever is there: nothing but a serial
    // terminal that is not the console is opened at all.
    struct stat before {};
    if (io.stat(path.c_str(), &before) != 0) {
        const int error = errno;
        refuse(portNo, path, refusalForErrno(error), error);
    }
    if (!S_ISCHR(before.st_mode)) {
        refuse(portNo, path, Refusal::NotSerial, 0);
    }
    using Verdict = portname::Consoles::Verdict;
    if (const Verdict verdict = consoles.of(path, before); verdict != Verdict::Port) {
        refuse(portNo, path,
               verdict == Verdict::Console ? Refusal::Console : Refusal::ConsoleUnknown, EBUSY);
    }
    if (!isTerminal(io, before.st_rdev)) {
        refuse(portNo, path, Refusal::NotSerial, ENOTTY);
    }
    // A port another program uses is left alone, not opened to find out: one it has locked, one
    // with a live lock file and, when asked, one it merely has open.
    if (auto holder = FindHolder(io, path, openers == Openers::Refuse, scan)) {
        refuse(portNo, path, Refusal::Busy, EWOULDBLOCK, holder);
    }
    if (stopped(io, scan.stopFd)) {
        refuse(portNo, path, Refusal::Other, ECANCELED);
    }

    // O_NONBLOCK: neither the open (carrier) nor any read or write may block; the waits are
    // poll()s with a wake-up. O_NOCTTY: the port must never become our controlling terminal.
    int fd;
    do {
        fd = io.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        refuse(portNo, path, refusalForErrno(error), error);
    }
    auto fail = [&](Refusal refusal, int error) {
        io.close(fd);
        refuse(portNo, path, refusal, error);
    };
    // The descriptor itself: the link may have been changed between the check and the open.
    struct stat opened {};
    if (io.fstat(fd, &opened) != 0) {
        const int error = errno;
        fail(Refusal::Other, error);
    }
    if (!S_ISCHR(opened.st_mode)) {
        fail(Refusal::NotSerial, 0);
    }
    if (const Verdict verdict = consoles.of(std::string(), opened); verdict != Verdict::Port) {
        fail(verdict == Verdict::Console ? Refusal::Console : Refusal::ConsoleUnknown, EBUSY);
    }
    // flock before TIOCEXCL: when another opener holds the port, its exclusive mode is its own
    // and must survive our failed attempt. TIOCEXCL then keeps out openers that do not flock
    // (except root); it fails with ENOTTY on a device that is no terminal.
    int r;
    do {
        r = io.flock(fd, LOCK_EX | LOCK_NB);
    } while (r == -1 && errno == EINTR);
    if (r != 0) {
        const int error = errno;
        fail(refusalForErrno(error), error);
    }
    if (retryIoctl(io, fd, TIOCEXCL, nullptr) != 0) {
        const int error = errno;
        io.flock(fd, LOCK_UN);
        fail(refusalForErrno(error), error);
    }
    return fd;
}

void CloseExclusive(SysIo& io, int fd) {
    // Output still queued goes: the last close of a serial device otherwise waits for it to be
    // sent (up to half a minute), and a device that never takes it would hold the caller.
    io.tcflush(fd, TCOFLUSH);
    // TIOCEXCL outlives our descriptor on a device that someone else keeps open (a
    // pseudo-terminal's other side): clear it, then drop the lock.
    retryIoctl(io, fd, TIOCNXCL, nullptr);
    io.flock(fd, LOCK_UN);
    io.close(fd);
}

} // namespace portopen
