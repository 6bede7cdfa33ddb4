// The autostart entry: where it goes (XDG_CONFIG_HOME honoured), what it starts, and a program
// path that the Exec key's quoting must keep as one argument.

#include <gtest/gtest.h>

#include <QFile>

#include "Autostart.h"
#include "TvSimFixture.h"

namespace {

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecLine(autostart::EntryText(c.program)), c.exec);
    }
}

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
    entry.close();
    EXPECT_FALSE(autostart::IsOn());

    autostart::TurnOff();
    EXPECT_FALSE(QFile::exists(path));
    autostart::TurnOff(); // nothing there: no error
}

} // namespace
