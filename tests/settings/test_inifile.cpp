#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CrashSafeFile.h"
#include "Exception.h"
#include "FakeAccounts.h"
#include "FileBytes.h"
#include "IniFile.h"
#include "IniText.h"
#include "SettingsPath.h"

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Everything in the folder, hidden files included: a failed write must leave no new file.
QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The design's words alone, then why and what to do, in our words and one kind of full stop.
void ExpectCannotWrite(const QString& path, const char* why = nullptr) {
    try {
        TIniFile(path).WriteString("COMM", "PORT", "2");
        ADD_FAILURE() << "no error for " << path.toStdString();
    } catch (const Exception& e) {
        EXPECT_EQ(QString::fromStdString(e.Message()), path + U(" に書き込めません"));
        const QString detail = QString::fromStdString(e.Detail());
        EXPECT_TRUE(detail.endsWith(u'.')) << e.Detail();
        EXPECT_FALSE(detail.contains(U("。"))) << e.Detail();
        if (why != nullptr) {
            EXPECT_TRUE(detail.startsWith(U(why) + U(". "))) << e.Detail();
        }
    }
}

class IniFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("orbel-controler.INI");
    }
    QTemporaryDir dir_;
    QString path_;
};

// ---- Reading ---------------------------------------------------------------------------------

// A file the program did not write itself: comments, odd spacing, a doubled key, a key before any
// section, a section name whose second byte is "]" (0x5D), invalid bytes.
const QByteArray kHandWritten = "; written by hand\r\n"
                                "orphan=outside\r\n"
                                "[CAPTION]\r\n"
                                "IN1=\x93\xFC\x97\xCD\x82\x60\r\n" // 入力Ａ
                                "  in2 =  spaced value  \r\n"
                                "IN3=\r\n"
                                "IN4=\"quoted\"\r\n"
                                ";IN5=commented\r\n"
                                "IN1=second\r\n"
                                "BAD=a\xFF"
                                "b\r\n"
                                "[\x83\x5D\x81\x5B\x83\x93]\r\n" // [ゾーン]
                                "K=zone\r\n"
                                "[caption]\r\n"
                                "IN6=later section of the same name\r\n";

struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    const char* expected; // the default is "<def>"
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class IniReadString : public IniFileTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadString, FollowsTheRules) {
    WriteBytes(path_, kHandWritten);
    const ReadCase& c = GetParam();
    EXPECT_EQ(TIniFile(path_).ReadString(U(c.section), U(c.key), "<def>"), U(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniReadString,
    testing::Values(ReadCase{"exact", "CAPTION", "IN1", "入力Ａ"},
                    ReadCase{"otherCaseFirstOfTwoWins", "caption", "in1", "入力Ａ"},
                    ReadCase{"blanksTrimmed", "CAPTION", "IN2", "spaced value"},
                    ReadCase{"emptyIsNotDefault", "CAPTION", "IN3", ""},
                    ReadCase{"quotesKept", "CAPTION", "IN4", "\"quoted\""},
                    ReadCase{"commentIsNoKey", "CAPTION", "IN5", "<def>"},
                    ReadCase{"missingKey", "CAPTION", "IN9", "<def>"},
                    ReadCase{"missingSection", "TVGUIDE", "URL", "<def>"},
                    ReadCase{"keyOutsideSections", "", "orphan", "<def>"},
                    ReadCase{"invalidBytesReplaced", "CAPTION", "BAD", "a\uFFFDb"},
                    ReadCase{"headerWithBracketTrailByte", "ゾーン", "K", "zone"},
                    ReadCase{"sectionStandingTwice", "CAPTION", "IN6",
                             "later section of the same name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults) {
    TIniFile missing(path_);
    EXPECT_EQ(missing.ReadString("COMM", "PORT", "d"), "d");
    EXPECT_EQ(missing.ReadInteger("COMM", "PORT", 7), 7);
    EXPECT_FALSE(QFile::exists(path_)) << "reading must not create the file";

    ASSERT_TRUE(QDir().mkdir(path_)); // a folder where the file should be
    EXPECT_EQ(TIniFile(path_).ReadString("COMM", "PORT", "d"), "d");
    ExpectCannotWrite(path_);

    // A FIFO with no writer would block a plain open() for good.
    const QString fifo = dir_.filePath("fifo.INI");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(TIniFile(fifo).ReadString("COMM", "PORT", "d"), "d");
}

struct IntCase {
    const char* name;
    const char* stored; // nullptr: the key is missing
    int expected;       // the default is -99
};
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.name;
}

class IniReadInteger : public IniFileTest, public testing::WithParamInterface<IntCase> {};

TEST_P(IniReadInteger, FollowsTheRules) {
    const IntCase& c = GetParam();
    QByteArray content = "[COLOR]\r\n";
    if (c.stored) {
        content += QByteArray("FORM=") + c.stored + "\r\n";
    }
    WriteBytes(path_, content);
    EXPECT_EQ(TIniFile(path_).ReadInteger("COLOR", "FORM", -99), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniReadInteger,
    testing::Values(
        IntCase{"decimalColour", "16763080", 16763080}, IntCase{"hex0x", "0xFFC8C8", 16763080},
        IntCase{"hex0X", "0Xffc8C8", 16763080}, IntCase{"hexDollar", "$FFC8C8", 16763080},
        IntCase{"negative", "-1", -1}, IntCase{"plus", "+5", 5},
        IntCase{"negativeHex", "-$10", -16}, IntCase{"max", "2147483647", 2147483647},
        IntCase{"min", "-2147483648", -2147483647 - 1}, IntCase{"hexAllBits", "$FFFFFFFF", -1},
        IntCase{"zeroXAlone", "0x", -99}, IntCase{"dollarAlone", "$", -99},
        IntCase{"signAlone", "-", -99}, IntCase{"empty", "", -99}, IntCase{"missing", nullptr, -99},
        IntCase{"text", "abc", -99}, IntCase{"trailingText", "12abc", -99},
        IntCase{"blankInside", "1 2", -99}, IntCase{"signAfter0x", "0x-5", -99},
        IntCase{"fullWidthDigits", "\x82\x50\x82\x51", -99}, IntCase{"overMax", "2147483648", -99},
        IntCase{"underMin", "-2147483649", -99}, IntCase{"hexOver32Bits", "$100000000", -99},
        IntCase{"hugeDecimal", "99999999999999999999999", -99}),
    [](const auto& info) { return std::string(info.param.name); });

// Values longer than 2,047 bytes come back cut, never in the middle of a double-byte character.
struct CutCase {
    const char* name;
    QString written;
    QString read;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class IniValueCut : public IniFileTest, public testing::WithParamInterface<CutCase> {};

TEST_P(IniValueCut, ReadsAtMost2047Bytes) {
    const CutCase& c = GetParam();
    TIniFile ini(path_);
    ini.WriteString("TVGUIDE", "URL", c.written);
    EXPECT_EQ(ini.ReadString("TVGUIDE", "URL", "<def>"), c.read);
    EXPECT_TRUE(ReadBytes(path_).contains(c.written.toLatin1().left(2045)))
        << "the file itself holds the whole value";
}

const QString k2045(2045, u'a');
INSTANTIATE_TEST_SUITE_P(
    Table, IniValueCut,
    testing::Values(CutCase{"exactly2047", QString(2047, u'a'), QString(2047, u'a')},
                    CutCase{"ascii2048", QString(2048, u'a'), QString(2047, u'a')},
                    CutCase{"doubleByteEndsAt2047", k2045 + U("あ"), k2045 + U("あ")},
                    CutCase{"doubleByteStraddles", k2045 + u'a' + U("あ"), k2045 + u'a'},
                    CutCase{"halfWidthKanaAt2047", k2045 + u'a' + U("ｱ"), k2045 + u'a' + U("ｱ")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(IniFileTest, WritesCreateTheFileInTheSystemsLayout) {
    {
        TIniFile ini(path_);
        ini.WriteString("CAPTION", "IN1", U("入力１"));
        ini.WriteString("COMM", "PORT", "3");
        ini.WriteString("CAPTION", "IN2", "");
        ini.WriteInteger("COMM", "TIMEOUT", -1);
        ini.WriteInteger("COMM", "PORT", 4);
    }
    EXPECT_EQ(ReadBytes(path_), QByteArray("[CAPTION]\r\n"
                                           "IN1=\x93\xFC\x97\xCD\x82\x50\r\n"
                                           "IN2=\r\n"
                                           "[COMM]\r\n"
                                           "PORT=4\r\n"
                                           "TIMEOUT=-1\r\n"));
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("CAPTION", "IN1", ""), U("入力１"));
    EXPECT_EQ(ini.ReadString("CAPTION", "IN2", "<def>"), "");
    EXPECT_EQ(ini.ReadInteger("COMM", "TIMEOUT", 0), -1);
}

TEST_F(IniFileTest, WriteStringsStoresAllInOneReplaceAsSingleWritesWould) {
    WriteBytes(path_, "; kept\n[COMM]\nPORT=1\n");
    int replaces = 0;
    TIniFile::BeforeRenameHook = [&replaces] { ++replaces; };
    TIniFile(path_).WriteStrings({{"CAPTION", "IN1", U("入力１")},
                                  {"COMM", "PORT", "3"},
                                  {"CAPTION", "IN2", ""},
                                  {"COMM", "TIMEOUT", "-1"},
                                  {"comm", "port", "4"}});
    TIniFile::BeforeRenameHook = nullptr;
    EXPECT_EQ(replaces, 1);
    EXPECT_EQ(ReadBytes(path_), QByteArray("; kept\n[COMM]\nport=4\nTIMEOUT=-1\n"
                                           "[CAPTION]\nIN1=\x93\xFC\x97\xCD\x82\x50\nIN2=\n"));

    // On a failure none of them is stored.
    const QByteArray before = ReadBytes(path_);
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0444), 0);
    EXPECT_THROW(TIniFile(path_).WriteStrings({{"CAPTION", "IN1", "x"}, {"NEW", "K", "v"}}),
                 Exception);
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(IniFileTest, CreatesAMissingFolder) {
    const QString nested = dir_.filePath("orbel-controler/orbel-controler.INI");
    TIniFile(nested).WriteString("COMM", "PORT", "1");
    EXPECT_EQ(ReadBytes(nested), "[COMM]\r\nPORT=1\r\n");
}

struct KeepCase {
    const char* name;
    QByteArray before;
    const char* section;
    const char* key;
    const char* value;
    QByteArray after;
};
void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

class IniWriteKeeps : public IniFileTest, public testing::WithParamInterface<KeepCase> {};

TEST_P(IniWriteKeeps, EveryOtherLineByteForByte) {
    const KeepCase& c = GetParam();
    WriteBytes(path_, c.before);
    TIniFile(path_).WriteString(U(c.section), U(c.key), U(c.value));
    EXPECT_EQ(ReadBytes(path_), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniWriteKeeps,
    testing::Values(
        KeepCase{"replaceCrLf", "; c\r\n[A]\r\n X = 1 \r\nK=old\r\n[B]\r\nK=b\r\n", "A", "K", "new",
                 "; c\r\n[A]\r\n X = 1 \r\nK=new\r\n[B]\r\nK=b\r\n"},
        KeepCase{"replaceOtherCase", "[a]\nk = 1\n", "A", "K", "2", "[a]\nK=2\n"},
        KeepCase{"addAfterLastKeyLf", "[A]\nX=1\n; tail\n\n[B]\nY=2\n", "A", "K", "v",
                 "[A]\nX=1\nK=v\n; tail\n\n[B]\nY=2\n"},
        KeepCase{"addToEmptySection", "[A]\r\n[B]\r\n", "A", "K", "v", "[A]\r\nK=v\r\n[B]\r\n"},
        KeepCase{"addSectionAfterLineWithoutEnd", "[A]\nX=1", "B", "K", "v",
                 "[A]\nX=1\n[B]\nK=v\n"},
        KeepCase{"emptyFile", "", "A", "K", "v", "[A]\r\nK=v\r\n"},
        KeepCase{"firstOfTwoReplaced", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", "9",
                 "[A]\r\nK=9\r\nK=2\r\n"},
        KeepCase{"keyOutsideSectionsUntouched", "K=top\r\n[A]\r\n", "A", "K", "v",
                 "K=top\r\n[A]\r\nK=v\r\n"},
        KeepCase{"invalidBytesKept", "[A]\r\nBAD=\xFF\x81\r\nK=1\r\n", "A", "K", "2",
                 "[A]\r\nBAD=\xFF\x81\r\nK=2\r\n"},
        KeepCase{"lineBreakInValue", "[A]\r\n", "A", "K", "a\r\nb", "[A]\r\nK=a  b\r\n"},
        KeepCase{"outsideCp932", "[A]\r\n", "A", "K", "a—😀", "[A]\r\nK=a??\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, KeepsPermissionBitsAndSymbolicLinks) {
    const QString real = dir_.filePath("real.INI");
    WriteBytes(real, "[A]\r\nK=1\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, path_));

    TIniFile(path_).WriteString("A", "K", "2");

    EXPECT_TRUE(QFileInfo(path_).isSymLink());
    EXPECT_EQ(ReadBytes(real), "[A]\r\nK=2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A copied or shared file may carry a set-user-ID, set-group-ID or sticky bit; a rewrite keeps
// only its permission bits.
TEST_F(IniFileTest, KeepsOnlyPermissionBitsOfTheOldMode) {
    for (const mode_t mode : {mode_t(04755), mode_t(02770), mode_t(01666), mode_t(07600)}) {
        WriteBytes(path_, "[A]\r\nK=1\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), mode), 0);

        TIniFile(path_).WriteString("A", "K", "2");

        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << mode;
        EXPECT_EQ(ReadBytes(path_), "[A]\r\nK=2\r\n");
    }
}

// A link that leads nowhere is not followed to make a file where it points, whether the place
// is in an existing folder, in a missing one, or behind a second link.
TEST_F(IniFileTest, DanglingLinkIsRefusedAndNothingIsCreated) {
    const QString elsewhere = dir_.filePath("elsewhere");
    const QString hop = dir_.filePath("hop");
    ASSERT_TRUE(QFile::link(elsewhere + "/target.INI", hop));
    for (const QString& target : {dir_.filePath("target.INI"), elsewhere + "/target.INI", hop}) {
        QFile::remove(path_);
        ASSERT_TRUE(QFile::link(target, path_));
        const QStringList entries = FolderEntries(dir_.path());

        ExpectCannotWrite(path_);

        EXPECT_EQ(FolderEntries(dir_.path()), entries) << target.toStdString();
        EXPECT_TRUE(QFileInfo(path_).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(target)) << target.toStdString();
    }
}

TEST_F(IniFileTest, ReadOnlyFileFailsAndStaysAsItWas) {
    const QByteArray old = "[COMM]\r\nPORT=1\r\n";
    WriteBytes(path_, old);
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0444), 0);
    const QStringList entries = FolderEntries(dir_.path());

    ExpectCannotWrite(path_);

    EXPECT_EQ(ReadBytes(path_), old);
    EXPECT_EQ(FolderEntries(dir_.path()), entries);
}

TEST_F(IniFileTest, UnwritableFolderFails) {
    // As root every folder is writable by permission, so take places no one can write to.
    const QString file = dir_.filePath("plain-file");
    WriteBytes(file, "x");
    for (const QString& path : {file + "/orbel-controler.INI", QString("/proc/orbel-test.INI"),
                                QString("/proc/self/orbel-test.INI")}) {
        ExpectCannotWrite(path);
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_EQ(FolderEntries(dir_.path()), QStringList{"plain-file"});
}

// A settings name that leads to a device is refused without opening the device: opening a
// serial port raises its DTR line. A pseudo-terminal shows it: once its other side has been
// opened and closed, the master reports a hang-up.
TEST_F(IniFileTest, ALinkToADeviceIsNeverOpened) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    const QString link = dir_.filePath("device.INI");
    ASSERT_TRUE(QFile::link(device, link));

    EXPECT_EQ(TIniFile(link).ReadString("COMM", "PORT", "d"), "d");
    ExpectCannotWrite(link);

    pollfd p{master, POLLIN, 0};
    ASSERT_GE(::poll(&p, 1, 0), 0);
    EXPECT_EQ(p.revents & POLLHUP, 0) << "the device was opened";
    ::close(master);
}

// In a folder where no new file may be made, a writable file is written where it stands.
TEST_F(IniFileTest, WritableFileInAClosedFolderIsWrittenInPlace) {
    const QString folder = dir_.filePath("closed");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString file = folder + "/orbel-controler.INI";
    WriteBytes(file, "[COMM]\r\nPORT=123\r\nTIMEOUT=2\r\n");
    const bool root = ::geteuid() == 0;
    // Root may make files anywhere: the write then runs as an ordinary user, in a folder that
    // user may enter and read but not change.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), root ? 0755 : 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        try {
            TIniFile(file).WriteString("COMM", "PORT", "4");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(file), "[COMM]\r\nPORT=4\r\nTIMEOUT=2\r\n") << "cut to its new size";
    EXPECT_EQ(FolderEntries(folder), QStringList{"orbel-controler.INI"});
}

TEST_F(IniFileTest, KillBeforeRenameLeavesTheOldFileIntact) {
    const QByteArray old = "[COMM]\r\nPORT=1\r\n";
    WriteBytes(path_, old);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TIniFile::BeforeRenameHook = [] { ::raise(SIGKILL); };
        try {
            TIniFile(path_).WriteString("COMM", "PORT", "2");
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_EQ(ReadBytes(path_), old);
    EXPECT_EQ(TIniFile(path_).ReadInteger("COMM", "PORT", 0), 1);
    // The next write still works beside the killed one's leftover.
    TIniFile(path_).WriteString("COMM", "PORT", "3");
    EXPECT_EQ(ReadBytes(path_), "[COMM]\r\nPORT=3\r\n");
}

// ---- Where the file lies ---------------------------------------------------------------------

struct ExtCase {
    const char* name;
    const char* path;
    const char* expected;
};
void PrintTo(const ExtCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangeFileExtTable : public testing::TestWithParam<ExtCase> {};

TEST_P(ChangeFileExtTable, ReplacesOrAppends) {
    EXPECT_EQ(ChangeFileExt(U(GetParam().path), ".INI"), U(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeFileExtTable,
    testing::Values(ExtCase{"noExtension", "/a/b/orbel-controler", "/a/b/orbel-controler.INI"},
                    ExtCase{"extension", "/a/b/prog.exe", "/a/b/prog.INI"},
                    ExtCase{"dotInFolderOnly", "/a/b.d/prog", "/a/b.d/prog.INI"},
                    ExtCase{"lastDotOnly", "/a/prog.tar.gz", "/a/prog.tar.INI"},
                    ExtCase{"hiddenName", "/a/.prog", "/a/.prog.INI"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFilePath, BesideTheExecutableOrInTheConfigFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", "/xdg");
    const QString exe = dir.filePath("orbel-controler");
    const QString beside = dir.filePath("orbel-controler.INI");
    // A new file goes beside the program in the user's own folder; never for root, who may write
    // every system folder, where every user would then read root's settings. A file already
    // there is used, for root too.
    EXPECT_EQ(SettingsFilePathFor(exe),
              ::geteuid() == 0 ? QString("/xdg/orbel-controler/orbel-controler.INI") : beside);
    WriteBytes(beside, "[COMM]\r\nPORT=2\r\n");
    EXPECT_EQ(SettingsFilePathFor(exe), beside);

    // A folder that cannot be written (here: one that does not exist) and holds no settings file.
    const QString unwritable = "/nonexistent-orbel/bin/orbel-controler";
    qputenv("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(SettingsFilePathFor(unwritable), "/xdg/orbel-controler/orbel-controler.INI");
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(SettingsFilePathFor(unwritable),
              "/home/someone/.config/orbel-controler/orbel-controler.INI");
    qputenv("XDG_CONFIG_HOME", savedXdg);
    qputenv("HOME", savedHome);
}

// A file beside the program in a folder that others may write is not used, and the notice names
// it, why, the fix and the file used instead; a safe folder's file gives no notice.
TEST(SettingsFilePath, AnUnusedFileBesideTheProgramIsNamedWithItsFix) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    const QString bin = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString exe = bin + "/orbel-controler";
    const QString beside = bin + "/orbel-controler.INI";
    WriteBytes(beside, "[COMM]\r\nPORT=2\r\n");
    for (const mode_t mode : {0777, 0757}) {
        ASSERT_EQ(::chmod(QFile::encodeName(bin).constData(), mode), 0);
        QString unused;
        const QString path = SettingsFilePathFor(exe, &unused);
        EXPECT_EQ(path, dir.filePath("config/orbel-controler/orbel-controler.INI"));
        EXPECT_TRUE(unused.startsWith(beside + U(" を使いません\n"))) << unused.toStdString();
        EXPECT_TRUE(unused.contains(U("フォルダーに他のユーザーも書き込めます")));
        EXPECT_TRUE(unused.contains(U("chmod g-w,o-w ") + bin + U(" ")));
        EXPECT_TRUE(unused.endsWith(path + U(" を使います."))) << unused.toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(bin).constData(), 0755), 0);
    QString unused;
    EXPECT_EQ(SettingsFilePathFor(exe, &unused), beside);
    EXPECT_EQ(unused, QString());
    qputenv("XDG_CONFIG_HOME", savedXdg);
}

} // namespace

namespace {

// ---- How much is read ------------------------------------------------------------------------

// A file of exactly the limit is read; one byte more is not: its values give way to the
// defaults, and the refusal names the file and its size. Neither does a write read it.
TEST_F(IniFileTest, AFileLargerThanTheLimitIsNotRead) {
    for (const qint64 size : {crashsafe::kMaxFileBytes, crashsafe::kMaxFileBytes + 1}) {
        SCOPED_TRACE(size);
        QByteArray content = "[COMM]\r\nPORT=5\r\n";
        content += QByteArray(size - content.size() - 2, ';') + "\r\n";
        ASSERT_EQ(content.size(), size);
        WriteBytes(path_, content);
        const TIniFile ini(path_);
        const bool over = size > crashsafe::kMaxFileBytes;
        EXPECT_EQ(ini.ReadInteger("COMM", "PORT", 1), over ? 1 : 5);
        if (over) {
            EXPECT_TRUE(ini.ReadProblem().startsWith(path_ + U(" を読み込みません\n")));
            EXPECT_TRUE(ini.ReadProblem().contains(QString::number(size)));
            // Both the load and the write name the remedy, with the file.
            EXPECT_TRUE(ini.ReadProblem().endsWith(path_ + U(" を小さくするか、削除してください.")))
                << ini.ReadProblem().toStdString();
            ExpectCannotWrite(path_, "262145 バイトあり、上限の 262144 バイトを超えています");
            try {
                TIniFile(path_).WriteString("COMM", "PORT", "2");
            } catch (const Exception& e) {
                EXPECT_TRUE(QString::fromStdString(e.Detail())
                                .endsWith(path_ + U(" を小さくするか、削除してください.")))
                    << e.Detail();
            }
            EXPECT_EQ(ReadBytes(path_), content);
        } else {
            EXPECT_EQ(ini.ReadProblem(), QString());
        }
    }
}

// An operation reads the file once, however many keys it asks for: a band key or the dialog's
// show on a large file costs one read, not one for each key.
TEST_F(IniFileTest, OneObjectReadsTheFileOnce) {
    WriteBytes(path_, "[CAPTION]\r\nIN1=a\r\n[COMM]\r\nPORT=3\r\n");
    int reads = 0;
    TIniFile::FileReadHook = [&reads](const QString&) { ++reads; };
    TIniFile ini(path_);
    EXPECT_EQ(reads, 0) << "made without reading";
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ini.ReadString("CAPTION", "IN1", "d"), "a");
        EXPECT_EQ(ini.ReadInteger("COMM", "PORT", 1), 3);
    }
    EXPECT_EQ(reads, 1);
    // What it writes it reads afresh.
    ini.WriteString("COMM", "PORT", "4");
    EXPECT_EQ(ini.ReadInteger("COMM", "PORT", 1), 4);
    EXPECT_EQ(reads, 2);
    TIniFile::FileReadHook = nullptr;
}

// ---- Hostile places --------------------------------------------------------------------------

constexpr uid_t kOtherUser = 65534;

struct Sandbox {
    QString root;    // everything the test makes lies here
    QString bin;     // the program's folder
    QString program; // bin/orbel-controler
    QString beside;  // bin/orbel-controler.INI
    QString config;  // the settings file in the user's configuration folder
    QString victim;  // a file of the user's that no write may reach
};

void Chmod(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}
void Chown(const QString& path, uid_t uid) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, uid), 0) << path.toStdString();
}
void Link(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

// Every name under root with what it is: a link's target, a folder's mode and owner, a file's
// mode, owner and bytes.
std::map<QString, QByteArray> Snapshot(const QString& root) {
    std::map<QString, QByteArray> all;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QByteArray what = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid);
        if (S_ISLNK(st.st_mode)) {
            what += " -> " + QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISREG(st.st_mode)) {
            what += ' ' + ReadBytes(path);
        }
        all[path.mid(root.size())] = what;
    }
    return all;
}

struct PlaceCase {
    const char* name;
    bool makesAnotherUsersFiles;                  // only root can
    std::function<void(const Sandbox&)> setUp;    // before the dialog's show
    std::function<void(const Sandbox&)> beforeOk; // between its show and its OK
    bool usesConfigFolder;                        // else beside the program
    const char* refusal; // the start of the refusal's reason; nullptr: the write is made
    const char* written; // below root: the file that then holds it
    // Whose the folders' group is (the test's own group): unset, the system's accounts say.
    std::optional<orbeltest::FakeAccounts::Group> group = std::nullopt;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kInConfig = "/config/orbel-controler/orbel-controler.INI";

// A settings file beside a program in a shared folder would be another user's to plant.
std::function<void(const Sandbox&)> SharedProgramFolder(mode_t mode) {
    return [mode](const Sandbox& s) {
        Chmod(s.bin, mode);
        ASSERT_TRUE(QFile::remove(s.beside));
        Link(s.victim, s.beside);
    };
}

const PlaceCase kPlaces[] = {
    {"programFolderWritableByOthers", false, SharedProgramFolder(0777), nullptr, true, nullptr,
     kInConfig},
    {"programFolderSticky", false, SharedProgramFolder(01777), nullptr, true, nullptr, kInConfig},
    {"programFolderWritableByASharedGroup", false, SharedProgramFolder(0775), nullptr, true,
     nullptr, kInConfig, orbeltest::FakeAccounts::Group::SharedByMember},
    {"programFolderWritableByAnotherAccountsPrimaryGroup", false, SharedProgramFolder(0775),
     nullptr, true, nullptr, kInConfig, orbeltest::FakeAccounts::Group::SharedAsPrimary},
    // Whether another account shares the group cannot be known: not the user's own.
    {"programFolderWritableByAGroupWhileTheAccountsCannotBeListed", false,
     SharedProgramFolder(0775), nullptr, true, nullptr, kInConfig,
     orbeltest::FakeAccounts::Group::Unlisted},
    // A umask of 002 with a group of the user's own: as safe as the user's folder alone.
    {"programFolderWritableByTheUsersPrivateGroup", false,
     [](const Sandbox& s) { Chmod(s.bin, 0775); }, nullptr, false, nullptr,
     "/bin/orbel-controler.INI", orbeltest::FakeAccounts::Group::Private},
    {"configFolderWritableByTheUsersPrivateGroup", false,
     [](const Sandbox& s) {
         Chmod(s.bin, 0777);
         ASSERT_TRUE(QDir().mkpath(QFileInfo(s.config).path()));
         Chmod(QFileInfo(s.config).path(), 0775);
     },
     nullptr, true, nullptr, kInConfig, orbeltest::FakeAccounts::Group::Private},
    {"programFolderOfAnotherUser", true, [](const Sandbox& s) { Chown(s.bin, kOtherUser); },
     nullptr, true, nullptr, kInConfig},
    {"configFolderWritableByOthers", false,
     [](const Sandbox& s) {
         Chmod(s.bin, 0777);
         ASSERT_TRUE(QDir().mkpath(QFileInfo(s.config).path()));
         Chmod(QFileInfo(s.config).path(), 0777);
     },
     nullptr, true, "フォルダーに他のユーザーも書き込めます", nullptr},
    {"fileReplacedByAnotherUsersLinkBeforeOk", true, nullptr,
     [](const Sandbox& s) {
         ASSERT_TRUE(QFile::remove(s.beside));
         Link(s.victim, s.beside);
         Chown(s.beside, kOtherUser);
     },
     false, "他のユーザーが作ったリンクです", nullptr},
    {"linkToAnotherUsersFile", true,
     [](const Sandbox& s) {
         Chown(s.victim, kOtherUser);
         Chmod(s.victim, 0666);
         ASSERT_TRUE(QFile::remove(s.beside));
         Link(s.victim, s.beside);
     },
     nullptr, false, "リンク先が他のユーザーのファイルです", nullptr},
    {"danglingLink", false,
     [](const Sandbox& s) {
         ASSERT_TRUE(QFile::remove(s.beside));
         Link(s.root + "/elsewhere/orbel-controler.INI", s.beside);
     },
     nullptr, false, "リンク先のファイルがありません", nullptr},
    {"folderInTheFilesPlace", false,
     [](const Sandbox& s) {
         ASSERT_TRUE(QFile::remove(s.beside));
         ASSERT_TRUE(QDir().mkdir(s.beside));
     },
     nullptr, false, "通常のファイルではありません", nullptr},
    {"ownLinkIntoASharedFolder", false,
     [](const Sandbox& s) {
         ASSERT_TRUE(QDir().mkdir(s.root + "/shared"));
         Chmod(s.root + "/shared", 01777);
         ASSERT_TRUE(QFile::rename(s.beside, s.root + "/shared/orbel-controler.INI"));
         Link(s.root + "/shared/orbel-controler.INI", s.beside);
     },
     nullptr, false, "フォルダーに他のユーザーも書き込めます", nullptr},
    {"ownLinkToOwnFile", false,
     [](const Sandbox& s) {
         ASSERT_TRUE(QDir().mkdir(s.root + "/synced"));
         ASSERT_TRUE(QFile::rename(s.beside, s.root + "/synced/orbel-controler.INI"));
         Link("../synced/orbel-controler.INI", s.beside);
     },
     nullptr, false, nullptr, "/synced/orbel-controler.INI"},
};

class HostilePlace : public testing::TestWithParam<PlaceCase> {};

// Each place: where the program reads and writes, and that no file outside it changes.
TEST_P(HostilePlace, NoFileOutsideTheSettingsChanges) {
    const PlaceCase& c = GetParam();
    if (c.makesAnotherUsersFiles && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files of another user";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Sandbox s;
    s.root = dir.path();
    s.bin = s.root + "/bin";
    s.program = s.bin + "/orbel-controler";
    s.beside = s.bin + "/orbel-controler.INI";
    s.config = s.root + kInConfig;
    s.victim = s.root + "/home/.bashrc";
    ASSERT_TRUE(QDir().mkpath(s.bin));
    ASSERT_TRUE(QDir().mkpath(s.root + "/home"));
    ASSERT_TRUE(QDir().mkpath(s.root + "/config"));
    Chmod(s.bin, 0755);
    WriteBytes(s.program, "#!/bin/false\n");
    WriteBytes(s.victim, "echo my own shell\n");
    WriteBytes(s.beside, "[COMM]\r\nPORT=2\r\n");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(s.root + "/config"));
    if (c.setUp) {
        c.setUp(s);
    }
    std::optional<orbeltest::FakeAccounts> accounts;
    if (c.group) {
        accounts.emplace(*c.group);
    }

    const QString path = SettingsFilePathFor(s.program);
    EXPECT_EQ(path, c.usesConfigFolder ? s.config : s.beside);
    (void)TIniFile(path).ReadInteger("COMM", "PORT", 1); // the dialog's show
    if (c.beforeOk) {
        c.beforeOk(s);
    }
    const auto before = Snapshot(s.root);
    QString error;
    QString detail;
    try {
        TIniFile(path).WriteString("COMM", "PORT", "7");
    } catch (const Exception& e) {
        error = QString::fromStdString(e.Message());
        detail = QString::fromStdString(e.Detail());
    }
    auto after = Snapshot(s.root);
    qputenv("XDG_CONFIG_HOME", savedXdg);

    if (c.refusal != nullptr) {
        EXPECT_EQ(error, path + U(" に書き込めません"));
        EXPECT_TRUE(detail.startsWith(U(c.refusal) + U(". "))) << detail.toStdString();
        EXPECT_EQ(after, before);
        return;
    }
    EXPECT_EQ(error, QString());
    EXPECT_EQ(TIniFile(s.root + c.written).ReadInteger("COMM", "PORT", 1), 7);
    // Apart from the file written (and the configuration folders made for it), all is as it was.
    for (auto it = after.begin(); it != after.end();) {
        const bool made = !before.count(it->first) && QFileInfo(s.root + it->first).isDir();
        it = it->first == U(c.written) || made ? after.erase(it) : std::next(it);
    }
    auto expected = before;
    expected.erase(U(c.written));
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePlace, testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A value that must match elsewhere as it is (a user name, the store's key): either it comes back
// from the file the same, or it is refused with its reason.
struct ValueRow {
    const char* name;
    QString text;
    const char* says; // a part of the reason; null for a value that comes back the same
};

class ValueRoundTrip : public ::testing::TestWithParam<ValueRow> {};

TEST_P(ValueRoundTrip, ComesBackTheSameOrIsRefused) {
    const ValueRow& row = GetParam();
    const QString problem = initext::ValueProblem(row.text);
    const QByteArray file =
        initext::WithEntries({}, {{QStringLiteral("COMM"), QStringLiteral("USER"), row.text}});
    const std::optional<QString> back =
        initext::FindValue(file, QStringLiteral("COMM"), QStringLiteral("USER"));
    if (row.says == nullptr) {
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_EQ(back, row.text);
    } else {
        EXPECT_TRUE(problem.contains(QString::fromUtf8(row.says))) << problem.toStdString();
        EXPECT_NE(back, row.text) << "refused, yet it comes back the same";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueRoundTrip,
    ::testing::Values(ValueRow{"Plain", QStringLiteral("admin"), nullptr},
                      ValueRow{"Empty", QString(), nullptr},
                      ValueRow{"BlankInside", QStringLiteral("tv admin"), nullptr},
                      ValueRow{"Japanese", QStringLiteral("管理者ｶﾅ"), nullptr},
                      ValueRow{"QuestionMark", QStringLiteral("who?"), nullptr},
                      ValueRow{"LongestAscii", QString(2047, u'a'), nullptr},
                      ValueRow{"LongestDoubleByte", QString(1023, u'あ') + u'a', nullptr},
                      ValueRow{"BlankFirst", QStringLiteral(" admin"), "空白"},
                      ValueRow{"BlankLast", QStringLiteral("admin "), "空白"},
                      ValueRow{"TabLast", QStringLiteral("admin\t"), "空白"},
                      ValueRow{"LineFeed", QStringLiteral("ad\nmin"), "改行"},
                      ValueRow{"CarriageReturn", QStringLiteral("ad\rmin"), "改行"},
                      ValueRow{"NotInCodePage", QStringLiteral("café"), "「é」"},
                      ValueRow{"OutsideTheBmp", QStringLiteral("tv\U0001F4FA"), "「\U0001F4FA」"},
                      ValueRow{"TooLongAscii", QString(2048, u'a'), "2048 バイト"},
                      ValueRow{"TooLongDoubleByte", QString(1024, u'あ'), "2048 バイト"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
