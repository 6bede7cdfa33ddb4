#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SingleInstance.h"

namespace {

class InstanceGuardTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = QFile::encodeName(dir_.filePath("RIVOKA")).toStdString();
    }

    // What a second process gets when it tries to take the guard now.
    GuardResult AcquireInChild() const {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child leaves through _exit while the guard is still in scope, so neither its
            // destructor nor the fixture's runs here; the latter would remove the temporary folder
            // the parent is still using.
            InstanceGuard guard;
            ::_exit(static_cast<int>(guard.Acquire(path_)));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The result travels as the exit status, so its value must fit in eight bits. A child that
        // died by a signal counts as CreationFailed, which no caller expects.
        return WIFEXITED(status) ? static_cast<GuardResult>(WEXITSTATUS(status))
                                 : GuardResult::CreationFailed;
    }

    QTemporaryDir dir_;
    std::string path_;
};

TEST_F(InstanceGuardTest, SecondProcessFindsTheGuardUntilItIsReleased) {
    {
        InstanceGuard guard;
        ASSERT_EQ(guard.Acquire(path_), GuardResult::Acquired);
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        EXPECT_EQ(AcquireInChild(), GuardResult::AlreadyExists);
        // Also within one process: a second open of the file is a second instance.
        InstanceGuard second;
        EXPECT_EQ(second.Acquire(path_), GuardResult::AlreadyExists);
    }
    EXPECT_EQ(AcquireInChild(), GuardResult::Acquired) << "the file left behind must not block";
}

TEST_F(InstanceGuardTest, KilledHoldersGuardDisappears) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        InstanceGuard guard;
        const char result = static_cast<char>(guard.Acquire(path_));
        [[maybe_unused]] ssize_t n = ::write(ready[1], &result, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char result = -1;
    // Blocks until the holder has tried the guard. With the parent's write end closed, a holder
    // that died early gives end of file, so read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(static_cast<GuardResult>(result), GuardResult::Acquired);

    InstanceGuard guard;
    EXPECT_EQ(guard.Acquire(path_), GuardResult::AlreadyExists);

    ::kill(holder, SIGKILL);
    int status = 0;
    // SIGKILL takes effect asynchronously; reaping the holder first ensures its descriptors are
    // closed before the next attempt.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    InstanceGuard after;
    EXPECT_EQ(after.Acquire(path_), GuardResult::Acquired);
}

TEST_F(InstanceGuardTest, FileThatCannotBeCreatedOrOpened) {
    const QString plainFile = dir_.filePath("plain");
    QFile f(plainFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString folderNamedRivoka = dir_.filePath("folder/RIVOKA");
    ASSERT_TRUE(QDir().mkpath(folderNamedRivoka));
    const QString linkNamedRivoka = dir_.filePath("link/RIVOKA");
    ASSERT_TRUE(QDir().mkpath(dir_.filePath("link")));
    // The target doesn't exist, so an open that followed the link while creating would make it,
    // which the last check would notice.
    ASSERT_TRUE(QFile::link(dir_.filePath("link/target"), linkNamedRivoka));

    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"runtimeFolderIsAFile", plainFile + "/RIVOKA"},
        {"folderOfThatName", folderNamedRivoka},
        {"linkOfThatName", linkNamedRivoka},
        {"noRuntimeFolder", QString()},
        {"unwritableFolder", "/proc/RIVOKA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceGuard guard;
        EXPECT_EQ(guard.Acquire(QFile::encodeName(c.path).toStdString()),
                  GuardResult::CreationFailed);
    }
    EXPECT_FALSE(QFile::exists(dir_.filePath("link/target"))) << "a link must not be followed";
}

// A holder in another process: takes the guard, marks it ending if asked, and lets it go after
// `hold` (its teardown), or never until it is killed.
class Holder {
public:
    Holder(const std::string& path, bool ending, std::chrono::milliseconds hold) {
        int ready[2];
        if (::pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            InstanceGuard guard;
            const char result = static_cast<char>(guard.Acquire(path));
            if (ending) {
                guard.MarkEnding();
            }
            [[maybe_unused]] ssize_t n = ::write(ready[1], &result, 1);
            if (hold.count() > 0) {
                std::this_thread::sleep_for(hold);
                ::_exit(0);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char result = -1;
        EXPECT_EQ(::read(ready[0], &result, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(static_cast<GuardResult>(result), GuardResult::Acquired);
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    pid_t pid_ = -1;
};

// A run whose exit is confirmed marks the guard ending; a start waits for it and gets the guard,
// and the mark goes with the next holder.
TEST_F(InstanceGuardTest, AStartWaitsForARunThatIsEnding) {
    Holder ending(path_, true, std::chrono::milliseconds{300});
    EXPECT_TRUE(InstanceGuard::HolderEnding(path_));
    InstanceGuard guard;
    EXPECT_EQ(guard.AcquireWithin(path_, std::chrono::seconds{10}), GuardResult::Acquired);
    EXPECT_FALSE(InstanceGuard::HolderEnding(path_));
}

// A run that goes on is not marked, and a wait for it ends at its bound; the guard that the
// abandoned wait gets later is let go again.
TEST_F(InstanceGuardTest, AWaitForARunThatGoesOnEndsAtItsBound) {
    {
        Holder running(path_, false, std::chrono::milliseconds{0});
        EXPECT_FALSE(InstanceGuard::HolderEnding(path_));
        InstanceGuard guard;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(guard.AcquireWithin(path_, std::chrono::milliseconds{200}),
                  GuardResult::AlreadyExists);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{200});
    }
    InstanceGuard after;
    EXPECT_EQ(after.AcquireWithin(path_, std::chrono::seconds{10}), GuardResult::Acquired);
}

TEST(InstanceGuardPath, IsRivokaInTheRuntimeFolder) {
    QTemporaryDir runtime; // made with mode 0700, as the runtime folder must be
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_EQ(InstanceGuardPath(), runtime.filePath("RIVOKA"));
    qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
