// The port side: the link in the ports folder, the line as the controller finds it, closing and
// reopening, and the log.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "CommandLine.h"
#include "PortName.h"
#include "PtyEnd.h"
#include "TvSimFixture.h"

namespace {

using orbeltest::TempConfigHome;
using orbeltest::TvSimTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPowerQuery = "POWR?   \r";

TEST_F(TvSimTest, LineIsRawBeforeTheControllerSetsItUp) {
    // A fresh pts echoes and works by lines; were it left so, the set would read its own
    // replies back as junk and answer them, and a canonical reader would wait for a newline.
    orbeltest::PtyEnd tv(sim().linkPath(), /*raw=*/false);
    ASSERT_TRUE(tv.write(kPowerQuery));
    EXPECT_EQ(tv.read(2), "1\r");
    // The second round is what shows an echo: the first answer, sent back to the set, would by now
    // have become junk or joined this frame.
    ASSERT_TRUE(tv.write(kPowerQuery));
    EXPECT_EQ(tv.read(2), "1\r");
    EXPECT_TRUE(sim().junk().empty());
    EXPECT_EQ(sim().frames().size(), 2u);
}

TEST_F(TvSimTest, ControllerClosesAndReopens) {
    {
        orbeltest::PtyEnd first(sim().linkPath());
        ASSERT_TRUE(first.write(kPowerQuery));
        ASSERT_EQ(first.read(2), "1\r");
        ASSERT_TRUE(first.write("PO")); // gone in the middle of a frame
    }
    // Reopening too soon could overlap with the first close, so the test waits until the set has
    // noted it.
    ASSERT_TRUE(sim().waitForPortCloses(1, kWait));
    // On Linux reads on the master fail once the last user of the terminal has closed it. The set
    // must take that as a closed port and not as its own end.
    EXPECT_TRUE(sim().running());

    orbeltest::PtyEnd second(sim().linkPath());
    ASSERT_TRUE(second.isOpen()) << std::strerror(second.openError());
    // Like a set, it cannot know the half frame was abandoned: it joins the next one.
    ASSERT_TRUE(second.write(kPowerQuery + kPowerQuery));
    EXPECT_EQ(second.read(6), "ERR\r1\r");
    EXPECT_EQ(sim().junk(), std::vector<std::string>{"POPOWR?   \r"});
}

// The controller takes the port with TIOCEXCL. On a pts that flag outlives its close while
// the master is open, so without the set clearing it a user without CAP_SYS_ADMIN could not
// open the port again. Root has that capability, so the child process drops it.
TEST_F(TvSimTest, ExclusiveFlagDoesNotOutliveTheController) {
    // One pipe for each direction. The child reports that it has closed the port, then waits for
    // the parent's word before it opens the port again.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    // Copied before the fork, so the child only needs c_str() and allocates nothing.
    std::string link = sim().linkPath();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent has threads.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of this interface splits the capabilities over two structs of 32 bits each, so
        // the kernel expects an array of two even though only the first is changed.
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &hdr, caps) != 0) {
            ::_exit(20);
        }
        // CAP_SYS_ADMIN lies in the first 32 bits, hence caps[0]. Clearing the effective bit is
        // enough, since that is the set the kernel checks.
        caps[0].effective &= ~(1u << CAP_SYS_ADMIN);
        if (::syscall(SYS_capset, &hdr, caps) != 0) {
            ::_exit(20);
        }
        // O_NOCTTY keeps the terminal from becoming the child's controlling one, and O_NONBLOCK
        // keeps the open from waiting for a carrier.
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            ::_exit(21);
        }
        // A check of the test itself: while the flag is set, a second open has to fail with EBUSY.
        // If it succeeds, the reopen further down would succeed as well, whether or not the set
        // cleared the flag, and would prove nothing.
        int other = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (other >= 0 || errno != EBUSY) {
            ::_exit(22); // the flag has no effect here: nothing to show
        }
        ::close(fd);
        char c = 'c';
        // The byte says that the port is closed. The read then blocks until the parent has seen
        // the set note that close, so the reopen cannot run ahead of the clearing of the flag.
        if (::write(toParent[1], &c, 1) != 1 || ::read(toChild[0], &c, 1) != 1) {
            ::_exit(23);
        }
        // The actual test. Exit code 0 means the port opened, 1 that the flag was still set, and
        // 24 that the open failed for another reason.
        fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 24);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char c = 0;
    // Waits for the set only if the child's byte came. The result is kept and checked after the
    // child has been collected, so a failure here does not leave the child behind.
    bool closed = ::read(toParent[0], &c, 1) == 1 && sim().waitForPortCloses(1, kWait);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(toParent[0]);
    ::close(toChild[1]);
    // An exit code exists only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 20 || WEXITSTATUS(status) == 22) {
        GTEST_SKIP() << "cannot drop CAP_SYS_ADMIN here";
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reopen refused with EBUSY";
}

// prepare puts something, or nothing, at the path of the link before the simulator starts;
// accepted says whether the simulator may then take that path.
struct LinkCase {
    const char* name;
    std::function<void(const fs::path& link)> prepare;
    bool accepted;
};
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

// What decides is where the link leads. A dead link into /dev/pts is what a simulator leaves
// behind and may be replaced. A dead link to another device may belong to an adapter that is
// unplugged for now, so leading nowhere is not enough. A live device or a regular file is the
// user's own.
const LinkCase kLinkCases[] = {
    {"NoLinkYet", [](const fs::path&) {}, true},
    {"StaleLinkOfASimulator",
     [](const fs::path& link) { fs::create_symlink("/dev/pts/987654", link); }, true},
    {"LinkToAUsersDevice", [](const fs::path& link) { fs::create_symlink("/dev/null", link); },
     false},
    {"DanglingLinkElsewhere",
     [](const fs::path& link) { fs::create_symlink("/dev/ttyUSB-unplugged", link); }, false},
    {"RegularFile", [](const fs::path& link) { std::ofstream(link) << "mine"; }, false},
};

class LinkPolicy : public TvSimTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkPolicy, ReplacesOnlyWhatASimulatorLeft) {
    fs::path link = home().portsDir() / "com2";
    GetParam().prepare(link);
    // symlink_status looks at the link itself. Plain status would follow it and report a dead link
    // as not found, which would look the same as no link at all.
    auto before = fs::symlink_status(link).type();
    std::string beforeTarget = fs::is_symlink(link) ? fs::read_symlink(link).string() : "";
    auto o = defaultOptions();
    // Port 2 gives the link com2, the path prepared above.
    o.port = 2;
    if (GetParam().accepted) {
        {
            // In a block of its own, because the link is removed by the destructor and the check
            // after the block needs that to have happened.
            tvsim::Simulator other(o);
            EXPECT_EQ(fs::read_symlink(link).string(), other.slavePath());
            orbeltest::PtyEnd tv(link.string());
            ASSERT_TRUE(tv.write(kPowerQuery));
            EXPECT_EQ(tv.read(2), "1\r");
        }
        // The link's own status again: exists(link) would follow the link, and a leftover one with
        // its terminal gone would pass as removed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "removed on exit";
    } else {
        // Caught by hand and not with EXPECT_THROW, because the message has to name the link so
        // that a user knows which path is in the way.
        try {
            tvsim::Simulator other(o);
            ADD_FAILURE() << "took over " << link;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(link.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::symlink_status(link).type(), before) << "left alone";
        // Empty for the regular file, which has no target to compare.
        if (!beforeTarget.empty()) {
            EXPECT_EQ(fs::read_symlink(link).string(), beforeTarget);
        }
    }
    // Only its own link: the other file beside it is untouched.
    EXPECT_TRUE(fs::is_symlink(sim().linkPath()));
}

INSTANTIATE_TEST_SUITE_P(TvSim, LinkPolicy, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TvSimTest, SecondSimulatorOnALivePortIsRefused) {
    // Uses the options of the set that is already running, so both want the same link. This one
    // also leads to /dev/pts, but its terminal is alive, so it is not a leftover to replace.
    EXPECT_THROW(tvsim::Simulator{defaultOptions()}, std::runtime_error);
    orbeltest::PtyEnd tv(sim().linkPath());
    ASSERT_TRUE(tv.write(kPowerQuery));
    EXPECT_EQ(tv.read(2), "1\r") << "the first one is untouched";
}

// An adapter pulled out: the controller sees the hang-up, its link leads nowhere (never to
// /dev/ttyS(N-1)) and the port does not exist, until a new simulator on the port takes it over.
TEST_F(TvSimTest, UnplugLeavesALinkToNothingThatTheNextSimulatorTakesOver) {
    // A copy, needed after startSim has replaced the set it came from.
    const std::string link = sim().linkPath();
    {
        orbeltest::PtyEnd controller(link);
        // The controller still has the port open at this point, as when an adapter is pulled out
        // in use.
        sim().unplug();
        EXPECT_EQ(controller.readFor(200ms), "") << "a hang-up, no bytes";
    }
    // The two checks differ on purpose: the first looks at the link itself, which must remain, and
    // the second follows it and must find nothing.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(link));
    // The controller's own lookup has to agree that the port is gone, and not fall back to another
    // device.
    EXPECT_FALSE(portname::portExists(kPort));

    startSim(defaultOptions());
    EXPECT_EQ(sim().linkPath(), link);
    orbeltest::PtyEnd controller(link);
    ASSERT_TRUE(controller.write(kPowerQuery));
    EXPECT_EQ(controller.read(2), "1\r");
}

TEST(TvSimPortsFolder, DefaultsToTheControllersFolderAndMakesIt) {
    TempConfigHome home;
    // The folder is taken away first, so the set can start only if it makes the folder itself.
    fs::remove_all(home.portsDir());
    // No ports folder is given, which selects the controller's. The next checks compare the set's
    // path with the one the controller works out for port 3, so both sides must agree on folder
    // and name.
    tvsim::Options o;
    o.port = 3;
    tvsim::Simulator sim(o);
    EXPECT_EQ(sim.linkPath(), (home.portsDir() / "com3").string());
    EXPECT_EQ(portname::devicePath(3), sim.linkPath());
    orbeltest::PtyEnd tv(portname::devicePath(3));
    ASSERT_TRUE(tv.write(kPowerQuery));
    EXPECT_EQ(tv.read(2), "1\r");
}

TEST(TvSimPortsFolder, UnwritableFolderIsAClearError) {
    TempConfigHome home;
    tvsim::Options o;
    // The parent of this folder is made a regular file below, so creating the folder fails even
    // for root, whom missing write permission would not stop.
    o.portsDir = (home.path() / "afile" / "ports").string();
    std::ofstream(home.path() / "afile") << "x";
    try {
        tvsim::Simulator sim(o);
        FAIL() << "started without a ports folder";
    } catch (const std::runtime_error& e) {
        // The message must name the folder, since that is what the user has to correct.
        EXPECT_NE(std::string(e.what()).find(o.portsDir), std::string::npos) << e.what();
    }
}

TEST_F(TvSimTest, LogShowsEveryByteWithATimeStamp) {
    auto o = defaultOptions();
    o.logPath = (home().path() / "tv.log").string();
    startSim(o);
    orbeltest::PtyEnd tv(sim().linkPath());
    ASSERT_TRUE(tv.write(kPowerQuery));
    // The length is given because of the zero byte. These nine bytes end in a CR, so they are a
    // frame with an unknown code: it is answered ERR but not logged as malformed, unlike the
    // three-byte line after it.
    ASSERT_TRUE(tv.write(std::string("A\0\xFF\\?   \r", 9)));
    ASSERT_TRUE(tv.write("xy\r"));
    // The reply is logged before it is sent, and each line is flushed.
    ASSERT_EQ(tv.read(10), "1\rERR\rERR\r");

    std::ifstream in(o.logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Frames and replies each in their order (how they interleave depends on the timing).
    const std::string ts = R"(^\d\d:\d\d:\d\d\.\d\d\d )";
    // The log writes a CR as a backslash and an r, and one backslash as two. Each of those has to
    // be escaped once more for the regular expression, so the single backslash that was sent
    // appears here as four.
    for (const std::vector<std::string>& expected : {
             std::vector<std::string>{ts + R"(-> POWR\?   \\r$)", //
                                      ts + R"(-> A\\x00\\xFF\\\\\?   \\r$)",
                                      ts + R"(-> xy\\r \(malformed\)$)"},
             std::vector<std::string>{ts + R"(<- 1\\r$)", ts + R"(<- ERR\\r$)",
                                      ts + R"(<- ERR\\r$)"},
         }) {
        std::size_t next = 0;
        for (const auto& line : lines) {
            // Moves on to the next pattern only when the current one matches and skips all other
            // lines. next therefore reaches the full count only if every pattern was found in the
            // given order. The bound is tested first, so the index stays valid after the last
            // match.
            if (next < expected.size() && std::regex_search(line, std::regex(expected[next]))) {
                ++next;
            }
        }
        EXPECT_EQ(next, expected.size())
            << "missing in order: " << expected[std::min(next, expected.size() - 1)] << "\nlog:\n"
            << ::testing::PrintToString(lines);
    }
}

TEST(TvSimLog, UnopenableLogIsAClearError) {
    TempConfigHome home;
    tvsim::Options o;
    // None of these folders exists, so the file cannot be opened for writing.
    o.logPath = (home.path() / "no" / "such" / "folder" / "tv.log").string();
    EXPECT_THROW(tvsim::Simulator{o}, std::runtime_error);
    // A start that fails must not leave a link behind. com1 is the one to look for, because port 1
    // is the default.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.portsDir() / "com1")));
}

// The check gets the parsed options and holds its own expectations, so a case names only the
// fields it is about.
struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const tvsim::Options&)> check;
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << c.name;
}

// Everything puts the switches without a value, --silent and --garbage, in the middle of the list:
// if one of them took the next argument as its value, the options after it would come out wrong.
// Times are given in milliseconds. EqualsForm shows that a value may also be joined to its option.
const ArgsCase kArgsCases[] = {
    {"Defaults",
     {},
     [](const tvsim::Options& o) {
         EXPECT_EQ(o.port, 1);
         EXPECT_EQ(o.logPath, "-");
         EXPECT_EQ(o.portsDir, "");
         EXPECT_FALSE(o.silent);
     }},
    {"Everything",
     {"--port", "7",          "--ports-dir", "/tmp/p",    "--power",       "0",    "--volume",
      "33",     "--silent",   "--delay",     "250",       "--split-at",    "2",    "--split-gap",
      "120",    "--overlong", "9",           "--garbage", "--unsolicited", "1000", "--hangup-after",
      "3",      "--log",      "/tmp/l"},
     [](const tvsim::Options& o) {
         EXPECT_EQ(o.port, 7);
         EXPECT_EQ(o.portsDir, "/tmp/p");
         EXPECT_EQ(o.power, 0);
         EXPECT_EQ(o.volume, 33);
         EXPECT_TRUE(o.silent);
         EXPECT_EQ(o.replyDelay, 250ms);
         EXPECT_EQ(o.splitAt, 2);
         EXPECT_EQ(o.splitGap, 120ms);
         EXPECT_EQ(o.overlong, 9);
         EXPECT_TRUE(o.garbage);
         EXPECT_EQ(o.unsolicitedEvery, 1000ms);
         EXPECT_EQ(o.hangupAfter, 3);
         EXPECT_EQ(o.logPath, "/tmp/l");
     }},
    {"EqualsForm",
     {"--port=4", "--delay=10"},
     [](const tvsim::Options& o) {
         EXPECT_EQ(o.port, 4);
         EXPECT_EQ(o.replyDelay, 10ms);
     }},
};

// Needs no running set, since parsing only turns the arguments into options.
class CommandLineArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineArgs, Parse) {
    auto cl = tvsim::parseCommandLine(GetParam().args);
    EXPECT_FALSE(cl.help);
    GetParam().check(cl.options);
}

INSTANTIATE_TEST_SUITE_P(TvSim, CommandLineArgs, ::testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineArgs, RefusesWhatItCannotUse) {
    // A number must use up the whole argument, so "2x" and the empty string fail as "x" does, and
    // 99999999999, too large for a 32-bit int, must be refused and not wrapped round. A switch
    // takes no value, hence --silent=yes, and a bare "1" belongs to no option. The others are a
    // missing value, an unknown option and values out of range, such as volume 61 where 60 is the
    // highest.
    const std::vector<std::vector<std::string>> bad = {
        {"--port"},
        {"--port", "x"},
        {"--port", "2x"},
        {"--port", ""},
        {"--delay", "-5"},
        {"--overlong", "4"},
        {"--volume", "61"},
        {"--bogus"},
        {"--silent=yes"},
        {"1"},
        {"--port", "99999999999"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(tvsim::parseCommandLine(args), std::invalid_argument)
            << ::testing::PrintToString(args);
    }
    // Asking for help is not an error: it comes back as a flag and does not throw.
    EXPECT_TRUE(tvsim::parseCommandLine({"--help"}).help);
}

} // namespace
