/*
 * Keeps the autostart entry as one file whose path EntryPath builds for all the other functions.
 * The file is the only state: IsOn reads it afresh at each call, TurnOn replaces it with EntryText
 * and TurnOff deletes it. A hidden entry reads as off until TurnOn replaces it, since the new text
 * has no Hidden line.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "ConfigFolder.h"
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
    // Has to follow the loop, so that the backslashes added there are doubled too: `$` ends as
    // `\\$`, and a single backslash as four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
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
    if (!QDir().mkpath(QFileInfo(path).path())) {
        Fail(path, QStringLiteral("フォルダを作れません"));
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure before
    // that leaves the old entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(EntryText(program).toUtf8()) < 0 ||
        !file.commit()) {
        Fail(path, file.errorString());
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
