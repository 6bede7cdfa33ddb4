#include "Autostart.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

#include "ConfigFolder.h"
#include "CrashSafeFile.h"
#include "Exception.h"
#include "ProgramInfo.h"

namespace autostart {

namespace {

// The Exec key's quoting: inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; then
// the desktop entry's own escape doubles every backslash, and `%` is written `%%`, since a lone
// one starts a field code.
QString QuotedArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    // A line break written as it is would end the key, and the next line could be an Exec of
    // its own; the entry's string escapes keep it on one line.
    quoted.replace(u'\n', QStringLiteral("\\n"));
    quoted.replace(u'\r', QStringLiteral("\\r"));
    quoted.replace(u'\t', QStringLiteral("\\t"));
    return u'"' + quoted + u'"';
}

// A control character other than those escaped: a desktop entry's string cannot hold it.
bool HasUnwritableCharacter(const QString& program) {
    return std::any_of(program.begin(), program.end(), [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') ||
               c.unicode() == 0x7F;
    });
}

[[noreturn]] void Fail(const QString& path, const QString& why) {
    throw Exception((path + QStringLiteral(" に書き込めません: ") + why).toStdString());
}

} // namespace

QString EntryPath() {
    return QString::fromStdString(UserConfigFolder()) + QStringLiteral("/autostart/") +
           QStringLiteral(ORBEL_APP_ID ".desktop");
}

QString EntryText(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=ORBEL Controler\n"
                          "Comment=テレビのリモコン (トレイで待機)\n"
                          "Exec=%1 --tray\n"
                          "Icon=" ORBEL_APP_ID "\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QuotedArgument(program));
}

bool IsOn() {
    QFile entry(EntryPath());
    if (!entry.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The limit bounds the memory an oversized file can take; a Hidden line beyond the first 64
    // KiB is not seen.
    const QList<QByteArray> lines = entry.read(64 * 1024).split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed() == "Hidden=true") {
            return false;
        }
    }
    return true;
}

void TurnOn(const QString& program) {
    const QString path = EntryPath();
    if (HasUnwritableCharacter(program)) {
        Fail(path, QStringLiteral("プログラムのパスに制御文字があり、エントリに書けません. "
                                  "制御文字のないフォルダにプログラムを置いてください."));
    }
    // The entry is written as a file of its own, never through a link to somewhere else; and
    // its folder is judged as the settings' is (others who may write it choose what starts).
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        Fail(path, QStringLiteral("シンボリックリンクなので、その先には書きません. リンクを"
                                  "削除してから、もう一度オンにしてください."));
    }
    const QString problem = crashsafe::ReplaceFile(
        path, [&](const QByteArray&) { return EntryText(program).toUtf8(); }, {});
    if (!problem.isEmpty()) {
        Fail(path, problem);
    }
}

void TurnOff() {
    QFile entry(EntryPath());
    // A missing entry is already off, so it counts as success.
    if (entry.exists() && !entry.remove()) {
        throw Exception((EntryPath() + QStringLiteral(" を削除できません: ") + entry.errorString())
                            .toStdString());
    }
}

} // namespace autostart
