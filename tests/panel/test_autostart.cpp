// The autostart entry: where it goes (XDG_CONFIG_HOME honoured), what it starts, a program path
// that the Exec key's quoting must keep as one argument on one line, and the places it is not
// written to.

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "Autostart.h"
#include "Exception.h"
#include "FakeAccounts.h"
#include "FileBytes.h"
#include "TvSimFixture.h"

namespace {

// Splits on line feeds only and returns the first line that starts with "Exec=", or a null QString
// when there is none. A stray carriage return therefore stays inside the returned line and shows
// up in the comparison.
QString ExecLine(const QString& entry) {
    for (const QString& line : entry.split(u'\n')) {
        if (line.startsWith(u"Exec=")) {
            return line;
        }
    }
    return {};
}

TEST(Autostart, ExecQuotesThePathAsOneArgument) {
    const struct {
        const char* name;
        QString program;
        // The whole expected line as it stands in the file, in raw strings, so each backslash is a
        // real one. Two layers of escaping add up: quoting the argument puts a backslash before a
        // quote, dollar, backtick or backslash, then the entry's string escaping doubles each
        // backslash. So a"b becomes a\"b and then a\\"b, while a\b becomes a\\b and then a\\\\b. A
        // line break, carriage return or tab gets the second layer only, hence a single backslash
        // and a letter.
        QString exec;
    } cases[] = {
        {"plain", "/usr/bin/orbel-controler", R"(Exec="/usr/bin/orbel-controler" --tray)"},
        {"space", "/opt/my tv/orbel-controler", R"(Exec="/opt/my tv/orbel-controler" --tray)"},
        // Each of these would change what the desktop runs if taken as it stands.
        {"quote", R"(/opt/a"b/orbel-controler)", R"(Exec="/opt/a\\"b/orbel-controler" --tray)"},
        {"dollar", "/opt/$HOME/orbel-controler", R"(Exec="/opt/\\$HOME/orbel-controler" --tray)"},
        {"backtick", "/opt/`id`/orbel-controler", R"(Exec="/opt/\\`id\\`/orbel-controler" --tray)"},
        {"backslash", R"(/opt/a\b/orbel-controler)",
         R"(Exec="/opt/a\\\\b/orbel-controler" --tray)"},
        {"percent", "/opt/100%/orbel-controler", R"(Exec="/opt/100%%/orbel-controler" --tray)"},
        // Written as they stand, these would end the line: the rest a key of its own.
        {"line break", "/opt/a\nExec=/tmp/evil\n/orbel-controler",
         R"(Exec="/opt/a\nExec=/tmp/evil\n/orbel-controler" --tray)"},
        {"carriage return", "/opt/a\rb/orbel-controler",
         R"(Exec="/opt/a\rb/orbel-controler" --tray)"},
        {"tab", "/opt/a\tb/orbel-controler", R"(Exec="/opt/a\tb/orbel-controler" --tray)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = autostart::EntryText(c.program);
        EXPECT_EQ(ExecLine(entry), c.exec);
        // ExecLine sees only the first match, so the whole entry is counted too. The path in the
        // line break case holds two line feeds; left raw, they would make ten.
        EXPECT_EQ(entry.count(u'\n'), 8) << "a line more or less than the entry's eight";
        EXPECT_FALSE(entry.contains(u'\r'));
    }
}

// Where the entry is not written, and why the user is told; nothing there changes. The test
// owns the folders, so their group is its own: FakeAccounts says whether it is private.
TEST(Autostart, IsNotWrittenWhereOthersChooseWhatStarts) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        QString program;
        // Runs before TurnOn, when neither path exists yet; nullptr leaves even the folder
        // missing.
        std::function<void(const fs::path& folder, const fs::path& entry)> arrange;
        // Set only where the folder is writable by its group; nullopt leaves the accounts unfaked.
        std::optional<orbeltest::FakeAccounts::Group> group;
        const char* refusal; // part of the reason; nullptr: written
    } cases[] = {
        {"a control character the entry cannot hold", QStringLiteral("/opt/a\x01b/orbel-controler"),
         nullptr, std::nullopt, "制御文字"},
        {"DEL", QStringLiteral("/opt/a\x7f/orbel-controler"), nullptr, std::nullopt, "制御文字"},
        {"the entry a link to the user's own file", QStringLiteral("/usr/bin/orbel-controler"),
         [](const fs::path& folder, const fs::path& entry) {
             fs::create_directories(folder);
             WriteBytes(QString::fromStdString((folder / "mine").string()), "mine\n");
             // The target is relative, so it resolves against the link's own folder and leads to
             // the file just written.
             fs::create_symlink("mine", entry);
         },
         std::nullopt, "シンボリックリンク"},
        {"the entry a link that leads nowhere", QStringLiteral("/usr/bin/orbel-controler"),
         [](const fs::path& folder, const fs::path& entry) {
             fs::create_directories(folder);
             // A check that follows links, such as fs::exists, reports this entry as absent; only
             // a look at the link itself finds it.
             fs::create_symlink("/nowhere/x.desktop", entry);
         },
         std::nullopt, "シンボリックリンク"},
        {"a folder everyone may write", QStringLiteral("/usr/bin/orbel-controler"),
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             // Sets the mode outright, where create_directories is subject to the umask.
             fs::permissions(folder, fs::perms::all);
         },
         std::nullopt, "他のユーザーも書き込めます"},
        {"a sticky folder everyone may write", QStringLiteral("/usr/bin/orbel-controler"),
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             // The sticky bit only keeps users from removing or renaming each other's files.
             // Anyone may still create one here, so the refusal is the same as without it.
             fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
         },
         std::nullopt, "他のユーザーも書き込めます"},
        {"a folder a shared group may write", QStringLiteral("/usr/bin/orbel-controler"),
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             // Mode 0770, the same as in the private group case below: the mode bits alone can't
             // decide, only who is in the group.
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
         },
         orbeltest::FakeAccounts::Group::SharedByMember, "他のユーザーも書き込めます"},
        // Beside those: what is written.
        {"a folder the user's private group may write", QStringLiteral("/usr/bin/orbel-controler"),
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
         },
         orbeltest::FakeAccounts::Group::Private, nullptr},
        {"no folder yet", QStringLiteral("/usr/bin/orbel-controler"), nullptr, std::nullopt,
         nullptr},
        {"a line break in the path", QStringLiteral("/opt/a\nb/orbel-controler"), nullptr,
         std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so no entry or folder mode carries over to the next.
        orbeltest::TempConfigHome home;
        std::optional<orbeltest::FakeAccounts> accounts;
        if (c.group) {
            accounts.emplace(*c.group);
        }
        const fs::path folder = home.path() / "autostart";
        const fs::path entry = folder / "org.orbel.Controler.desktop";
        if (c.arrange) {
            c.arrange(folder, entry);
        }
        const QString path = QString::fromStdString(entry.string());
        // For a link this reads through to its target, so the comparison after a refusal covers
        // the target's bytes as well.
        const QByteArray before = ReadBytes(path);
        const QByteArray mine = ReadBytes(QString::fromStdString((folder / "mine").string()));
        try {
            autostart::TurnOn(c.program);
            EXPECT_EQ(c.refusal, nullptr) << "written";
            EXPECT_EQ(ReadBytes(path), autostart::EntryText(c.program).toUtf8());
            // ReadBytes follows links, so equal bytes alone would not show that the entry is a
            // regular file.
            EXPECT_FALSE(fs::is_symlink(entry));
        } catch (const Exception& e) {
            // Has to stop the test here, since the next line searches for this text and a null
            // pointer would be undefined behaviour.
            ASSERT_NE(c.refusal, nullptr) << e.Message();
            EXPECT_NE(e.Message().find(c.refusal), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(entry.string()), std::string::npos) << e.Message();
            EXPECT_EQ(ReadBytes(path), before);
        }
        // Stands after the try block so that it is checked whether TurnOn returned or threw.
        EXPECT_EQ(ReadBytes(QString::fromStdString((folder / "mine").string())), mine)
            << "written through the link";
    }
}

// One entry goes through its whole life here, each step relying on the file the step before left
// behind.
TEST(Autostart, TurnsOnAndOffInTheConfigFolderAndReadsHiddenAsOff) {
    orbeltest::TempConfigHome home;
    const QString path = autostart::EntryPath();
    EXPECT_EQ(path, QString::fromStdString(home.path().string()) +
                        QStringLiteral("/autostart/org.orbel.Controler.desktop"));
    EXPECT_FALSE(autostart::IsOn());
    autostart::TurnOn(QStringLiteral("/usr/bin/orbel-controler"));
    EXPECT_TRUE(autostart::IsOn());
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(entry.readAll()),
              autostart::EntryText(QStringLiteral("/usr/bin/orbel-controler")));
    entry.close();

    // A desktop's own settings switch an entry off this way.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    // Closing flushes QFile's buffer; without it IsOn could still read the entry without the
    // Hidden line.
    entry.close();
    EXPECT_FALSE(autostart::IsOn());

    // The entry already counts as off, but its file is still there and has to go.
    autostart::TurnOff();
    EXPECT_FALSE(QFile::exists(path));
    autostart::TurnOff(); // nothing there: no error
}

} // namespace
