// A port that will not open says why and what to do, under the design's own text, and what is
// refused before the open is never opened at all.
#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CommX.h"
#include "FaultIo.h"
#include "PortInfo.h"
#include "PortName.h"
#include "PortOpen.h"
#include "PtyEnd.h"
#include "TvSimFixture.h"

namespace {

constexpr const char* kCannotOpen = "ポートをオープンできませんでした";
constexpr int kPort = 3;

struct ReasonFixture {
    orbeltest::TempConfigHome& home;
    orbeltest::PtyEnd& far;
    FaultIo& io;
    std::string device() const { return far.slaveName(); }
};

struct ReasonRow {
    const char* name;
    // Makes COM3 what the row needs; returns the texts the reason must hold.
    std::function<std::vector<std::string>(ReasonFixture&)> arrange;
    bool opened; // whether the device itself was opened before the refusal
};

void PrintTo(const ReasonRow& row, std::ostream* os) {
    *os << row.name;
}

class OpenReason : public ::testing::TestWithParam<ReasonRow> {
protected:
    OpenReason() {
        io.sleepDivisor = 10;
        comm.SetFlowCtrl(cfcNone);
        comm.SetPortNo(kPort);
    }
    ~OpenReason() override {
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
        if (heldFd >= 0) {
            ::close(heldFd);
        }
    }

    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd far;
    FaultIo io;
    TCommX comm{nullptr, &io};
    QProcess holder;
    int heldFd = -1;
};

// What the line watch makes of each refusal: only a port not there yet, one held by another
// program and a failure of the system are tried again by themselves.
TLineFailure KindOf(const std::string& row) {
    static const std::map<std::string, TLineFailure> kinds = {
        {"NoPermission", TLineFailure::System},
        {"HeldByAnotherProgram", TLineFailure::Busy},
        {"HeldByThisProgram", TLineFailure::Busy},
        {"LinkLeadsNowhere", TLineFailure::NotThere},
        {"BuiltInPortWhileTheConsoleIsUnknown", TLineFailure::System},
    };
    const auto it = kinds.find(row);
    // The rest name something that is no serial port for this program: the setting is wrong.
    return it == kinds.end() ? TLineFailure::BadAddress : it->second;
}

std::string portsFile(const orbeltest::TempConfigHome& home, const char* name) {
    return (home.portsDir() / name).string();
}

TEST_P(OpenReason, SaysWhyUnderTheDesignsText) {
    ReasonFixture f{home, far, io};
    std::vector<std::string> expected;
    // Rows that need a process of their own or the test's descriptor get them here. A port
    // another holds is refused from its lock alone: it is not even opened.
    if (std::string(GetParam().name) == "HeldByAnotherProgram") {
        home.linkPort(kPort, far.slaveName());
        holder.start(QStringLiteral("flock"),
                     {QStringLiteral("-x"), QString::fromStdString(far.slaveName()),
                      QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 60")});
        if (!holder.waitForStarted(10000)) {
            GTEST_SKIP() << "SKIPPED: OpenReason.HeldByAnotherProgram (missing flock)";
        }
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        expected = {far.slaveName(), "flock (pid " + std::to_string(holder.processId()) + ")",
                    "使っています"};
    } else if (std::string(GetParam().name) == "HeldByThisProgram") {
        home.linkPort(kPort, far.slaveName());
        heldFd = ::open(far.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(heldFd, 0);
        ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
        expected = {far.slaveName(), "このプログラムが使っています"};
    } else {
        expected = GetParam().arrange(f);
        if (HasFailure()) {
            return;
        }
        if (expected.empty()) {
            GTEST_SKIP() << "SKIPPED: the device's group cannot be changed here";
        }
    }

    try {
        comm.PortOpen();
        FAIL() << "the port opened";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), kCannotOpen);
        for (const std::string& part : expected) {
            EXPECT_NE(e.Detail().find(part), std::string::npos)
                << "missing \"" << part << "\" in: " << e.Detail();
        }
        EXPECT_EQ(comm.OpenFailure(), e.Detail());
        EXPECT_EQ(e.Kind(), KindOf(GetParam().name));
        EXPECT_EQ(comm.OpenFailureKind(), e.Kind());
    }
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_EQ(io.portFd >= 0, GetParam().opened) << "the device was (not) opened";
    EXPECT_EQ(io.builtInOpens, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OpenReason,
    ::testing::Values(
        // No permission: the device, its group by name, and the fix with that name.
        ReasonRow{"NoPermission",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      const group* dialout = ::getgrnam("dialout");
                      if (!dialout ||
                          ::chown(f.device().c_str(), ::getuid(), dialout->gr_gid) != 0 ||
                          ::chmod(f.device().c_str(), 0660) != 0) {
                          return {};
                      }
                      f.home.linkPort(kPort, f.device());
                      f.io.openErrno = EACCES;
                      return {f.device(), "グループ dialout", "sudo adduser $USER dialout",
                              "ログインし直して"};
                  },
                  false},
        ReasonRow{"HeldByAnotherProgram", {}, false}, ReasonRow{"HeldByThisProgram", {}, false},
        ReasonRow{"LinkLeadsNowhere",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, "/nowhere/ttyUSB7");
                      return {"COM3 のリンク", "の先 /nowhere/ttyUSB7 がありません",
                              "アダプターを差し込む"};
                  },
                  false},
        ReasonRow{"Fifo",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      const std::string fifo = portsFile(f.home, "fifo");
                      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                      f.home.linkPort(kPort, fifo);
                      return {fifo, "シリアルポートではありません (FIFO)", "向けてください"};
                  },
                  false},
        ReasonRow{"File",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      const std::string file = portsFile(f.home, "notes.txt");
                      std::ofstream(file) << "x";
                      f.home.linkPort(kPort, file);
                      return {file, "シリアルポートではありません (ファイル)"};
                  },
                  false},
        ReasonRow{"Folder",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.home.runtimeDir().string());
                      return {"シリアルポートではありません (フォルダ)"};
                  },
                  false},
        // A character device outside the kernel's tty subsystem is not even opened.
        ReasonRow{"DeviceThatIsNoTerminal",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, "/dev/null");
                      return {"/dev/null", "シリアルポートではありません (端末でない装置)"};
                  },
                  false},
        // An input device (a link made by mistake) is no serial port either.
        ReasonRow{"InputDevice",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.device());
                      f.io.statDevices[(f.home.portsDir() / "com3").string()] = makedev(13, 64);
                      return {"シリアルポートではありません"};
                  },
                  false},
        // The calling process's own terminal and a virtual console are refused like the console.
        ReasonRow{"OwnTerminal",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, "/dev/tty");
                      f.io.statDevices[(f.home.portsDir() / "com3").string()] = makedev(5, 0);
                      return {"コンソールなので、開きません"};
                  },
                  false},
        ReasonRow{"VirtualConsole",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.device());
                      f.io.statDevices[(f.home.portsDir() / "com3").string()] = makedev(4, 1);
                      return {"コンソールなので、開きません"};
                  },
                  false},
        // Whoever may change the ports folder would choose what the program opens.
        ReasonRow{"LinkInAFolderOthersMayWrite",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.device());
                      std::filesystem::permissions(f.home.portsDir(), std::filesystem::perms::all);
                      return {"COM3 のリンク", "たどりません", "他のユーザーも書き込めます",
                              "chmod g-w,o-w " + f.home.portsDir().string() + " を実行"};
                  },
                  false},
        // The console by its device number, whatever the link is called.
        ReasonRow{"Console",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.device());
                      f.io.consoles = "tty0 " + f.device().substr(5); // "pts/N"
                      return {f.device(), "コンソールなので、開きません"};
                  },
                  false},
        // Unknown console: a built-in port is not opened (FaultIo would refuse it anyway).
        ReasonRow{"BuiltInPortWhileTheConsoleIsUnknown",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, "/dev/ttyS0");
                      f.io.consolesUnknown = true;
                      return {"/dev/ttyS0", "内蔵ポート", "開きません"};
                  },
                  false},
        // The descriptor itself is checked: a link changed between the check and the open.
        ReasonRow{"OpenedSomethingElse",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.device());
                      f.io.fstatType = S_IFIFO;
                      return {"シリアルポートではありません"};
                  },
                  true},
        ReasonRow{"OpenedTheConsole",
                  [](ReasonFixture& f) -> std::vector<std::string> {
                      f.home.linkPort(kPort, f.device());
                      f.io.fstatDevice = makedev(5, 1);
                      return {"コンソールなので、開きません"};
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenReasonText, NoLinkAndNoDeviceNamesTheLinkToMake) {
    orbeltest::TempConfigHome home;
    FaultIo io;
    TCommX comm{nullptr, &io};
    ASSERT_FALSE(std::filesystem::exists("/dev/ttyS249"));
    comm.SetPortNo(250);
    try {
        comm.PortOpen();
        FAIL() << "the port opened";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Errno(), ENOENT);
        const std::string& reason = e.Detail();
        EXPECT_NE(reason.find("COM250 の装置 /dev/ttyS249 がありません"), std::string::npos)
            << reason;
        EXPECT_NE(reason.find(home.portsDir().string() + " にリンク com250"), std::string::npos)
            << reason;
    }
    EXPECT_EQ(io.portFd, -1);
}

TEST(OpenReasonText, AnOpenThatWorksForgetsTheLastReason) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd far;
    FaultIo io;
    io.sleepDivisor = 10;
    TCommX comm{nullptr, &io};
    comm.SetFlowCtrl(cfcNone);
    comm.SetPortNo(kPort);
    home.linkPort(kPort, "/nowhere");
    EXPECT_THROW(comm.PortOpen(), ECommError);
    EXPECT_FALSE(comm.OpenFailure().empty());
    EXPECT_EQ(comm.OpenFailureKind(), TLineFailure::NotThere);
    home.linkPort(kPort, far.slaveName());
    comm.PortOpen();
    EXPECT_TRUE(comm.OpenFailure().empty());
    EXPECT_EQ(comm.OpenFailureKind(), TLineFailure::None);
}

} // namespace

namespace {

// ---- Ports that other programs use --------------------------------------------------------

// A fake system for the scans: /proc, /sys and /run/lock below a folder of the test's own.
struct FakeSystem {
    orbeltest::TempConfigHome& home;
    std::filesystem::path root() const { return home.path() / "system"; }
    void file(const std::string& path, const std::string& text) const {
        std::filesystem::create_directories((root() / path.substr(1)).parent_path());
        std::ofstream(root() / path.substr(1), std::ios::binary) << text;
    }
    void link(const std::string& path, const std::string& target) const {
        std::filesystem::create_directories((root() / path.substr(1)).parent_path());
        std::filesystem::create_symlink(target, root() / path.substr(1));
    }
    void fifo(const std::string& path) const {
        std::filesystem::create_directories((root() / path.substr(1)).parent_path());
        ASSERT_EQ(::mkfifo((root() / path.substr(1)).c_str(), 0600), 0);
    }
    // Lets an open that waits on one of the FIFOs go.
    void releaseFifos() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            if (entry.is_fifo()) {
                const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
};

// The UUCP lock file of the pseudo-terminal at device, /dev/pts/N: LCK..pts_N.
std::string LockFileOf(const std::string& device) {
    return "/run/lock/LCK..pts_" + std::filesystem::path(device).filename().string();
}

struct HeldRow {
    const char* name;
    // Makes the fake system show the port in use (or not); returns what the reason must hold,
    // empty when the port is to open.
    std::function<std::vector<std::string>(const FakeSystem&, const std::string& device)> arrange;
};

void PrintTo(const HeldRow& row, std::ostream* os) {
    *os << row.name;
}

class HeldPort : public ::testing::TestWithParam<HeldRow> {};

// The device seen as a USB adapter (188:0, of the tty subsystem) though a pseudo-terminal lies
// behind it: a real device's rules apply, and the scans read the fake system.
TEST_P(HeldPort, IsReportedWithItsHolderAndNotOpened) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd far;
    FaultIo io;
    const FakeSystem system{home};
    const dev_t adapter = makedev(188, 0);
    home.linkPort(kPort, far.slaveName());
    io.systemRoot = system.root().string();
    io.statDevices[(home.portsDir() / "com3").string()] = adapter;
    io.statDevices["/dev/ttyUSB0"] = adapter;
    system.file("/proc/locks", "");
    system.link("/sys/dev/char/188:0/subsystem", "../../../class/tty");
    const std::vector<std::string> expected = GetParam().arrange(system, far.slaveName());

    // On its own thread: a lock file that held the open must fail the test, not hang it.
    auto open = std::async(std::launch::async, [&io] {
        return portopen::OpenExclusive(io, kPort, portopen::Openers::Refuse);
    });
    if (open.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the open still waits after 20 s (on a lock file?)";
        system.releaseFifos();
    }
    try {
        const int fd = open.get();
        EXPECT_TRUE(expected.empty()) << "the port opened";
        portopen::CloseExclusive(io, fd);
    } catch (const ECommError& e) {
        ASSERT_FALSE(expected.empty()) << e.Detail();
        for (const std::string& part : expected) {
            EXPECT_NE(e.Detail().find(part), std::string::npos)
                << "missing \"" << part << "\" in: " << e.Detail();
        }
        EXPECT_EQ(io.portFd, -1) << "the device was opened";
    }
    EXPECT_EQ(io.groupKills, 0) << "kill() asked about a process group or every process";
}

INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, HeldPort,
    ::testing::Values(
        // A terminal program that holds it open without any lock.
        HeldRow{"OpenInAnotherProcess",
                [](const FakeSystem& s, const std::string&) -> std::vector<std::string> {
                    s.file("/proc/4242/comm", "picocom\n");
                    s.link("/proc/4242/fd/0", "/dev/null");
                    s.link("/proc/4242/fd/3", "socket:[1234]");
                    s.link("/proc/4242/fd/5", "/dev/ttyUSB0");
                    return {"picocom (pid 4242)", "使っています"};
                }},
        // A process with descriptors on other things only leaves it free.
        HeldRow{"OtherProcessesHoldOtherThings",
                [](const FakeSystem& s, const std::string&) -> std::vector<std::string> {
                    s.file("/proc/4242/comm", "editor\n");
                    s.link("/proc/4242/fd/4", "/home/me/notes.txt");
                    return {};
                }},
        // A live UUCP lock file, as terminal programs leave it (the pid in ASCII).
        HeldRow{"LiveLockFile",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    const pid_t parent = ::getppid();
                    // /dev/pts/N: the lock is LCK..pts_N.
                    const std::string name =
                        "pts_" + std::filesystem::path(device).filename().string();
                    char pid[16];
                    std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(parent));
                    s.file("/run/lock/LCK.." + name, pid);
                    s.file("/proc/" + std::to_string(parent) + "/comm", "minicom\n");
                    return {"minicom (pid " + std::to_string(parent) + ")"};
                }},
        // The lock of a process that has gone is stale.
        HeldRow{"StaleLockFile",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    const std::string name =
                        "pts_" + std::filesystem::path(device).filename().string();
                    s.file("/run/lock/LCK.." + name, "1999999999\n");
                    return {};
                }},
        // The lock folder is everyone's: what another user plants there neither holds the open
        // nor names a holder. A FIFO would block an open for ever.
        HeldRow{"LockFileIsAFifo",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.fifo(LockFileOf(device));
                    return {};
                }},
        HeldRow{"LockFileIsALinkToALiveProcesssLock",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file("/run/lock/elsewhere", std::to_string(::getppid()) + "\n");
                    s.link(LockFileOf(device), "elsewhere");
                    return {};
                }},
        HeldRow{"LockFileIsAFolder",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    std::filesystem::create_directories(s.root() / LockFileOf(device).substr(1));
                    return {};
                }},
        // Numbers that are no process's: none may reach kill() as 0 or -1 (every process).
        HeldRow{"LockPidTooLargeForAnyType",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "99999999999999999999\n");
                    return {};
                }},
        HeldRow{"LockPidThatWouldWrapToMinusOne",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "4294967295\n");
                    return {};
                }},
        HeldRow{"LockPidJustAboveTheLargest",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "2147483648\n");
                    return {};
                }},
        HeldRow{"LockPidMinusOne",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "        -1\n");
                    return {};
                }},
        HeldRow{"LockPidZero",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "         0\n");
                    return {};
                }},
        HeldRow{"LockPidBinaryMinusOne",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), std::string(4, '\xff'));
                    return {};
                }},
        // The ends of the range: the largest pid is taken as one (and is no process here), the
        // smallest names init, which lives.
        HeldRow{"LockPidLargest",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "2147483647\n");
                    return {};
                }},
        HeldRow{"LockPidOne",
                [](const FakeSystem& s, const std::string& device) -> std::vector<std::string> {
                    s.file(LockFileOf(device), "         1\n");
                    return {"pid 1", "使っています"};
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan of every process's descriptors reads no more links than its bound, however many the
// processes hold, and a scan cut short finds no opener (the port opens).
TEST(HeldPort, TheDescriptorScanStopsAtItsBound) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd far;
    FaultIo io;
    const FakeSystem system{home};
    home.linkPort(kPort, far.slaveName());
    io.systemRoot = system.root().string();
    io.statDevices[(home.portsDir() / "com3").string()] = makedev(188, 0);
    system.file("/proc/locks", "");
    system.link("/sys/dev/char/188:0/subsystem", "../../../class/tty");
    for (int pid : {4242, 4243, 4244}) {
        for (int fd = 0; fd < 40; ++fd) {
            system.link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), "/dev/null");
        }
    }
    for (const int bound : {1, 50, 120, 121}) {
        SCOPED_TRACE(bound);
        io.descriptorLinks = 0;
        const int fd = portopen::OpenExclusive(io, kPort, portopen::Openers::Refuse,
                                               portopen::OpenerScan{.maxLinks = bound});
        portopen::CloseExclusive(io, fd);
        EXPECT_EQ(io.descriptorLinks, std::min(bound, 120));
    }
}

// A pseudo-terminal's other end is held by design (the simulated television, a network bridge):
// another process having it open does not make it busy.
TEST(HeldPort, APseudoTerminalOpenElsewhereStillOpens) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd far;
    FaultIo io;
    home.linkPort(kPort, far.slaveName());
    const int other = ::open(far.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const int fd = portopen::OpenExclusive(io, kPort, portopen::Openers::Refuse);
    EXPECT_GE(fd, 0);
    portopen::CloseExclusive(io, fd);
    ::close(other);
}

} // namespace

namespace {

// ---- The port list and the open judge the console alike ------------------------------------

// COM3 without a link is the built-in /dev/ttyS2, a real port as the fake system reports it.
// The list (portinfo::Describe, portname::portExists) offers it exactly when the open would not
// refuse it as a console; both ask through the same system calls.
struct ConsoleListRow {
    const char* name;
    std::optional<std::string> consoles; // the kernel's list; unset: it cannot be read
    bool usable;
    std::vector<std::string> listed;  // in the list's line
    std::vector<std::string> refused; // in the open's reason, when not usable
};

void PrintTo(const ConsoleListRow& row, std::ostream* os) {
    *os << row.name;
}

class ConsoleList : public ::testing::TestWithParam<ConsoleListRow> {};

TEST_P(ConsoleList, OffersABuiltInPortExactlyWhenTheOpenTakesIt) {
    const ConsoleListRow& row = GetParam();
    orbeltest::TempConfigHome home;
    FaultIo io;
    const FakeSystem system{home};
    io.systemRoot = system.root().string();
    system.file("/sys/class/tty/ttyS2/type", "4\n");
    io.statDevices["/dev/ttyS2"] = makedev(4, 66);
    io.statDevices["/dev/tty0"] = makedev(4, 0);
    if (row.consoles) {
        io.consoles = *row.consoles;
    } else {
        io.consolesUnknown = true;
    }

    const portinfo::Description d = portinfo::Describe(kPort, io);
    EXPECT_EQ(portname::portExists(kPort, io), row.usable);
    EXPECT_EQ(d.kind, row.usable ? portinfo::Kind::BuiltIn : portinfo::Kind::Console) << d.text;
    for (const std::string& part : row.listed) {
        EXPECT_NE(d.text.find(part), std::string::npos) << d.text;
    }
    if (row.usable) {
        return; // the open would reach the real device
    }
    try {
        portopen::OpenExclusive(io, kPort);
        FAIL() << "the port opened";
    } catch (const ECommError& e) {
        for (const std::string& part : row.refused) {
            EXPECT_NE(e.Detail().find(part), std::string::npos) << e.Detail();
        }
    }
    EXPECT_EQ(io.builtInOpens, 0);
}

INSTANTIATE_TEST_SUITE_P(
    BuiltInPort, ConsoleList,
    ::testing::Values(
        ConsoleListRow{"AnotherConsole", "tty0", true, {"内蔵ポート: /dev/ttyS2"}, {}},
        ConsoleListRow{"TheConsole",
                       "ttyS2 tty0",
                       false,
                       {"/dev/ttyS2", "コンソール (使えません)"},
                       {"/dev/ttyS2", "コンソールなので、開きません"}},
        ConsoleListRow{"ListUnreadable",
                       std::nullopt,
                       false,
                       {"/dev/ttyS2", "コンソールがどの装置か分からない", "使えません"},
                       {"/dev/ttyS2", "/sys/class/tty/console/active を読めない", "開きません"}}),
    [](const ::testing::TestParamInfo<ConsoleListRow>& info) { return info.param.name; });

} // namespace
