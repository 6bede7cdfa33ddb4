/*
 * Checks that a guard on a file path admits one holder at a time, across processes and within one.
 * The fixture gives each test a fresh temporary folder and a path in it, and forked children play
 * the other instance. Their results come back as an exit status or as a byte through a pipe. The
 * last test checks the default path, which follows XDG_RUNTIME_DIR.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST(InstanceGuardPath, IsRivokaInTheRuntimeFolder) {
    QTemporaryDir runtime; // made with mode 0700, as the runtime folder must be
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_EQ(InstanceGuardPath(), runtime.filePath("RIVOKA"));
    qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
