#include "PortOpen.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "CommTypes.h"
#include "PortName.h"
#include "SysIo.h"

namespace portopen {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotOpen = kLineCannotOpen;

// The console device itself, whatever the active list names.
const dev_t kConsoleDevice = makedev(5, 1);

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// The device numbers of the consoles named (in /dev), and the console device itself.
std::vector<dev_t> consoleDevices(const std::string& names) {
    std::vector<dev_t> devices{kConsoleDevice};
    std::istringstream list(names);
    std::string name;
    while (list >> name) {
        struct stat st {};
        if (::stat(("/dev/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            devices.push_back(st.st_rdev);
        }
    }
    return devices;
}

bool isConsole(const std::vector<dev_t>& consoles, dev_t device) {
    for (const dev_t console : consoles) {
        if (console == device) {
            return true;
        }
    }
    return false;
}

// A port of the machine's own serial driver: /dev/ttyS*, by name or by its device number.
bool isBuiltIn(const std::string& path, const struct stat* st) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec && resolved.filename().string().rfind("ttyS", 0) == 0) {
        return true;
    }
    return st && S_ISCHR(st->st_mode) && major(st->st_rdev) == 4 && minor(st->st_rdev) >= 64;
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

[[noreturn]] void refuse(int portNo, const std::string& path, Refusal refusal, int error) {
    throw ECommError(kCannotOpen, TCommErrorCause::System, error,
                     Reason(portNo, path, refusal, error));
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

std::optional<Holder> lockHolder(dev_t fileSystem, ino_t inode) {
    std::ifstream locks("/proc/locks");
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
            return Holder{static_cast<pid_t>(pid),
                          readLine("/proc/" + std::to_string(pid) + "/comm")};
        }
    }
    return std::nullopt;
}

std::optional<Holder> openerOf(dev_t device) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code e;
        for (fs::directory_iterator fd(it->path() / "fd", e), none; !e && fd != none;
             fd.increment(e)) {
            struct stat st {};
            if (::stat(fd->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == device) {
                return Holder{static_cast<pid_t>(std::stol(pid)),
                              readLine(it->path().string() + "/comm")};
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

std::optional<Holder> FindHolder(dev_t fileSystem, ino_t inode, dev_t device) {
    if (auto holder = lockHolder(fileSystem, inode)) {
        return holder;
    }
    return openerOf(device);
}

std::string Reason(int portNo, const std::string& path, Refusal refusal, int error) {
    const std::string com = "COM" + std::to_string(portNo);
    const std::string link = portname::linkPath(portNo);
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    const std::string device = shown(path);
    switch (refusal) {
    case Refusal::Permission: {
        if (!known) {
            return device + " を使う権限がありません (" + std::strerror(error) +
                   ")。装置とフォルダの権限を確かめてください.";
        }
        const std::string group = groupName(st.st_gid);
        const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
        if (groupMayUse && st.st_gid != 0) {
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
        return busyReason(device,
                          known ? FindHolder(st.st_dev, st.st_ino, st.st_rdev) : std::nullopt);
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
    return device + ": " + std::strerror(error) + ".";
}

int OpenExclusive(SysIo& io, int portNo) {
    const std::string path = portname::devicePath(portNo);
    std::string names;
    const bool consoleKnown = io.activeConsoles(names);
    const std::vector<dev_t> consoles = consoleDevices(consoleKnown ? names : std::string());

    // Checked before the open, which raises DTR on whatever is there: nothing but a serial
    // terminal that is not the console is opened at all.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        const int error = errno;
        refuse(portNo, path, refusalForErrno(error), error);
    }
    if (!S_ISCHR(before.st_mode)) {
        refuse(portNo, path, Refusal::NotSerial, 0);
    }
    if (isConsole(consoles, before.st_rdev)) {
        refuse(portNo, path, Refusal::Console, EBUSY);
    }
    if (!consoleKnown && isBuiltIn(path, &before)) {
        refuse(portNo, path, Refusal::ConsoleUnknown, EBUSY);
    }
    // A port another program has locked is left alone, not opened to find out.
    if (lockHolder(before.st_dev, before.st_ino)) {
        refuse(portNo, path, Refusal::Busy, EWOULDBLOCK);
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
    if (isConsole(consoles, opened.st_rdev)) {
        fail(Refusal::Console, EBUSY);
    }
    if (!consoleKnown && isBuiltIn(std::string(), &opened)) {
        fail(Refusal::ConsoleUnknown, EBUSY);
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
    // TIOCEXCL outlives our descriptor on a device that someone else keeps open (a
    // pseudo-terminal's other side): clear it, then drop the lock.
    retryIoctl(io, fd, TIOCNXCL, nullptr);
    io.flock(fd, LOCK_UN);
    io.close(fd);
}

} // namespace portopen
