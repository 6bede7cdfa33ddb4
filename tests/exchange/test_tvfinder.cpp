// Finding the television: every port asked at once, each judged by the exchange's rules, the
// lowest port that answered as a television chosen; and a search stopped ends at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultIo.h"
#include "LineProbe.h"
#include "PtyEnd.h"
#include "Pump.h"
#include "TvFinder.h"
#include "TvSimFixture.h"

namespace {

using exchange::ProbeResult;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{1000};

class TvFinderTest : public ::testing::Test {
protected:
    void TearDown() override {
        sims_.clear();
        if (heldFd_ >= 0) {
            ::close(heldFd_);
        }
        if (responder_.joinable()) {
            responder_.join();
        }
        if (holder_.state() != QProcess::NotRunning) {
            holder_.kill();
            holder_.waitForFinished();
        }
        home_.reset();
    }

    void sim(int port, void (*faults)(tvsim::Options&)) {
        tvsim::Options o;
        o.port = port;
        o.portsDir = home_->portsDir().string();
        faults(o);
        sims_[port] = std::make_unique<tvsim::Simulator>(o);
    }

    // A set that answers any frame with `reply`, once.
    void answering(int port, std::string reply) { answering(port, {{std::move(reply), {}}}); }
    // The same, its reply written in pieces, each after its pause.
    struct Piece {
        std::string bytes;
        milliseconds pause;
    };
    void answering(int port, std::vector<Piece> reply) {
        home_->linkPort(port, far_.slaveName());
        responder_ = std::thread([this, reply] {
            // Until the port is opened, the master reads as hung up: keep asking.
            std::string frame;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (frame.size() < 9 && std::chrono::steady_clock::now() < end) {
                frame += far_.read(9 - frame.size(), milliseconds(50));
                if (frame.empty()) {
                    std::this_thread::sleep_for(milliseconds(10));
                }
            }
            for (std::size_t i = 0; frame.size() == 9 && i < reply.size(); ++i) {
                std::this_thread::sleep_for(reply[i].pause);
                far_.write(reply[i].bytes);
            }
        });
    }

    std::unique_ptr<orbeltest::TempConfigHome> home_ =
        std::make_unique<orbeltest::TempConfigHome>();
    std::map<int, std::unique_ptr<tvsim::Simulator>> sims_;
    int heldFd_ = -1;
    orbeltest::PtyEnd far_;
    orbeltest::PtyEnd held_;
    std::thread responder_;
    QProcess holder_;
    FaultIo io_;
};

struct Expected {
    int port;
    ProbeResult result;
    const char* says; // part of the outcome's line
};

TEST_F(TvFinderTest, AsksEveryPortAtOnceAndChoosesTheLowestThatAnswered) {
    home_->linkPort(7, held_.slaveName());
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer loses track of the process across a fork: the test holds it itself.
    const bool heldByProcess = false;
#else
    holder_.start(QStringLiteral("flock"),
                  {QStringLiteral("-x"), QString::fromStdString(held_.slaveName()),
                   QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 60")});
    const bool heldByProcess = holder_.waitForStarted(10000) && holder_.waitForReadyRead(10000);
#endif
    sim(1, [](tvsim::Options& o) { o.silent = true; });
    sim(2, [](tvsim::Options& o) { o.garbage = true; });
    answering(3, "ERR\r");
    home_->linkPort(4, "/nowhere/ttyUSB9");
    sim(5, [](tvsim::Options& o) { o.power = 0; });
    const std::string fifo = (home_->portsDir() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    home_->linkPort(6, fifo);
    sim(8, [](tvsim::Options& o) { o.power = 1; });
    sim(9, [](tvsim::Options& o) { o.overlong = 6; });

    const Expected table[] = {
        {1, ProbeResult::Silent, "応答がありません"},
        {2, ProbeResult::NotTelevision, "テレビではない応答です"},
        {3, ProbeResult::Television, "テレビが応答しました (ERR)"},
        {4, ProbeResult::NotOpened, "/nowhere/ttyUSB9 がありません"},
        {5, ProbeResult::Television, "テレビが応答しました (電源 切)"},
        {6, ProbeResult::NotOpened, "(FIFO)"},
        // Held by this process, a port is the panel's own, and is not asked.
        {7, heldByProcess ? ProbeResult::NotOpened : ProbeResult::PanelsPort,
         heldByProcess ? "flock (pid" : "パネルがこのポートでテレビにつながっています"},
        {8, ProbeResult::Television, "テレビが応答しました (電源 入)"},
        {9, ProbeResult::NotTelevision, "(長すぎます)"},
    };
    if (!heldByProcess) {
        // No flock(1): the test holds the port itself.
        heldFd_ = ::open(held_.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(heldFd_, 0);
        ASSERT_EQ(::flock(heldFd_, LOCK_EX | LOCK_NB), 0);
    }
    std::vector<int> ports;
    for (const Expected& row : table) {
        ports.push_back(row.port);
    }
    // Every COM number in play is linked, so nothing falls through to a built-in port.
    EXPECT_EQ(exchange::PortsToAsk(), ports);

    exchange::TvFinder finder(&io_);
    int done = 0;
    QObject::connect(&finder, &exchange::TvFinder::PortDone, [&] { ++done; });
    bool finished = false;
    QObject::connect(&finder, &exchange::TvFinder::Finished, [&] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    finder.Start(ports, kTimeout);
    EXPECT_EQ(finder.Left(), int(ports.size()));
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ASSERT_LT(clock.elapsed(), 30000) << "the search never ended";
    }
    // At once, not one after the other: nine ports, two of them silent for the whole time-out.
    EXPECT_LT(clock.elapsed(), 2 * kTimeout.count() + 2000);
    EXPECT_EQ(done, int(ports.size()));
    EXPECT_FALSE(finder.Running());

    const auto& outcomes = finder.Outcomes();
    ASSERT_EQ(outcomes.size(), std::size(table));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE("COM" + std::to_string(table[i].port));
        EXPECT_EQ(outcomes[i].portNo, table[i].port);
        EXPECT_EQ(outcomes[i].result, table[i].result);
        const QString line = exchange::OutcomeLine(outcomes[i]);
        EXPECT_TRUE(line.startsWith(QStringLiteral("COM%1: ").arg(table[i].port)));
        EXPECT_TRUE(line.contains(QString::fromUtf8(table[i].says))) << line.toStdString();
    }
    EXPECT_EQ(finder.Found(), 3);

    // One nine-byte query to each set, and nothing else.
    for (int port : {1, 2, 5, 8, 9}) {
        EXPECT_EQ(sims_.at(port)->frames(), std::vector<std::string>{"POWR?   \r"})
            << "COM" << port;
    }
    EXPECT_EQ(io_.builtInOpens, 0);
}

// Only a power state or "ERR" is the television: a set that says "OK" to a query is some other
// device. A reply may come in pieces, as an adapter splits it, and is judged whole.
TEST_F(TvFinderTest, JudgesTheWholeReplyToThePowerQuery) {
    const struct {
        const char* name;
        std::vector<Piece> reply;
        ProbeResult result;
        const char* shown = nullptr; // part of the outcome's text, where it matters
    } rows[] = {
        {"off", {{"0\r", {}}}, ProbeResult::Television},
        {"on", {{"1\r", {}}}, ProbeResult::Television},
        {"refused", {{"ERR\r", {}}}, ProbeResult::Television},
        {"okIsNoPowerState", {{"OK\r", {}}}, ProbeResult::NotTelevision},
        {"otherDigit", {{"2\r", {}}}, ProbeResult::NotTelevision},
        {"noCarriageReturn", {{"1", {}}}, ProbeResult::NotTelevision},
        // Well within the 100 ms of silence that end a reply, with room for a loaded machine.
        {"stateInTwoPieces", {{"1", {}}, {"\r", milliseconds(40)}}, ProbeResult::Television},
        {"refusalInTwoPieces", {{"ER", {}}, {"R\r", milliseconds(40)}}, ProbeResult::Television},
        // Shown byte for byte: no character set is read into them, and a zero ends nothing.
        {"strayByte", {{"\x82\r", {}}}, ProbeResult::NotTelevision, "\"\\x82\\r\""},
        {"zeroByte", {{std::string("1\0\r", 3), {}}}, ProbeResult::NotTelevision, "\"1\\x00\\r\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answering(3, row.reply);
        const exchange::ProbeOutcome outcome = exchange::ProbePort(&io_, 3, kTimeout);
        responder_.join();
        EXPECT_EQ(outcome.result, row.result) << outcome.reply;
        if (row.shown) {
            const QString text = exchange::OutcomeText(outcome);
            EXPECT_TRUE(text.contains(QString::fromLatin1(row.shown))) << text.toStdString();
        }
    }
}

TEST_F(TvFinderTest, StopEndsEveryQuestionAtOnceAndReleasesThePorts) {
    sim(1, [](tvsim::Options& o) { o.silent = true; });
    sim(2, [](tvsim::Options& o) { o.silent = true; });
    exchange::TvFinder finder(&io_);
    bool finished = false;
    QObject::connect(&finder, &exchange::TvFinder::Finished, [&] { finished = true; });
    finder.Start({1, 2}, milliseconds(60000));
    ASSERT_TRUE(sims_.at(1)->waitForFrames(1, milliseconds(10000)));
    ASSERT_TRUE(sims_.at(2)->waitForFrames(1, milliseconds(10000)));
    QElapsedTimer clock;
    clock.start();
    finder.Stop();
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ASSERT_LT(clock.elapsed(), 10000) << "the stop did not end the search";
    }
    for (const auto& outcome : finder.Outcomes()) {
        EXPECT_EQ(outcome.result, ProbeResult::Stopped);
        EXPECT_EQ(exchange::OutcomeText(outcome), QStringLiteral("中止しました"));
    }
    // Let go: each worker closes its port just after posting its outcome, so the port opens
    // again within moments (until then its lock is this process's and reads as the panel's).
    for (int port : {1, 2}) {
        exchange::ProbeOutcome again;
        ASSERT_TRUE(pumpUntil(
            [&] {
                again = exchange::ProbePort(&io_, port, milliseconds(200));
                return again.result != ProbeResult::PanelsPort;
            },
            milliseconds(5000)))
            << "COM" << port << " is still held by the stopped search";
        EXPECT_EQ(again.result, ProbeResult::Silent) << again.reason;
    }
}

// The advice when nothing answered is for what was asked: the cable for ports, the network for
// an address, both for both.
TEST(TvFinderText, NoneAnsweredAdvisesAboutWhatWasAsked) {
    exchange::ProbeOutcome port;
    port.portNo = 1;
    exchange::ProbeOutcome address;
    address.address = "192.0.2.7:10002";
    const struct {
        const char* name;
        std::vector<exchange::ProbeOutcome> asked;
        bool cable, network;
    } cases[] = {
        {"ports", {port, port}, true, false},
        {"address", {address}, false, true},
        {"both", {port, address}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = exchange::NoneAnsweredText(c.asked);
        EXPECT_TRUE(text.startsWith(QStringLiteral("テレビは見つかりませんでした。")));
        EXPECT_EQ(text.contains(QStringLiteral("RS-232C 設定 (通信速度 9600)")), c.cable);
        EXPECT_EQ(text.contains(QStringLiteral("テレビのネットワーク設定")), c.network);
    }
}

// The scan of every process's descriptors for another opener (the port looks like a USB
// adapter, 188:0, so that it is made): a program that has the port open without any lock keeps
// it from the search, and a stop that has come ends the question before a single descriptor is
// read. Either way the port is not opened.
TEST_F(TvFinderTest, TheScanForOtherOpenersRefusesThePortOrEndsAtTheStop) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        bool stopFirst;
        ProbeResult result;
        const char* reason; // part of it
    } rows[] = {
        {"openElsewhere", false, ProbeResult::NotOpened, "picocom (pid 4242)"},
        {"stopped", true, ProbeResult::Stopped, ""},
    };
    const fs::path root = home_->path() / "system";
    home_->linkPort(1, far_.slaveName());
    io_.systemRoot = root.string();
    io_.statDevices[(home_->portsDir() / "com1").string()] = makedev(188, 0);
    io_.statDevices["/dev/ttyUSB0"] = makedev(188, 0);
    fs::create_directories(root / "proc/4242/fd");
    fs::create_directories(root / "sys/dev/char/188:0");
    std::ofstream locks(root / "proc/locks");
    std::ofstream(root / "proc/4242/comm") << "picocom\n";
    fs::create_symlink("../../../class/tty", root / "sys/dev/char/188:0/subsystem");
    for (int fd = 0; fd < 300; ++fd) {
        fs::create_symlink(fd == 299 ? "/dev/ttyUSB0" : "/dev/null",
                           root / "proc/4242/fd" / std::to_string(fd));
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        io_.descriptorLinks = 0;
        exchange::LineQuestion question;
        if (row.stopFirst) {
            question.Stop();
        }
        const exchange::ProbeOutcome outcome = exchange::ProbePort(&io_, 1, kTimeout, &question);
        EXPECT_EQ(outcome.result, row.result) << outcome.reason;
        EXPECT_NE(outcome.reason.find(row.reason), std::string::npos) << outcome.reason;
        EXPECT_EQ(io_.descriptorLinks > 0, !row.stopFirst);
        EXPECT_EQ(io_.portFd, -1) << "the port was opened";
    }
}

// A port that another program set up (here 115200 7E1, held open by it) is asked at 9600 8N1 and
// then gets its own settings back; the outcome is told while the port is still open, so that a
// close cannot hold it up.
TEST_F(TvFinderTest, AnAskedPortGetsItsLineSettingsBackAfterTheOutcome) {
    home_->linkPort(1, far_.slaveName());
    const int other = ::open(far_.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios set{};
    ASSERT_EQ(::tcgetattr(other, &set), 0);
    ::cfsetspeed(&set, B115200);
    set.c_cflag = (set.c_cflag & ~CSIZE) | CS7 | PARENB;
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &set), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(other, &before), 0);

    bool openAtReport = false;
    exchange::ProbeOutcome outcome;
    exchange::ProbePort(&io_, 1, milliseconds(200), nullptr, [&](const exchange::ProbeOutcome& o) {
        outcome = o;
        openAtReport = ::fcntl(io_.portFd, F_GETFD) != -1;
    });
    EXPECT_EQ(outcome.result, ProbeResult::Silent) << outcome.reason;
    EXPECT_TRUE(openAtReport) << "the outcome came after the close";
    EXPECT_EQ(far_.read(9, milliseconds(1000)), "POWR?   \r") << "not asked at all";

    termios after{};
    ASSERT_EQ(::tcgetattr(other, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    ::close(other);
}

} // namespace
