#include "SettingsPath.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "ConfigFolder.h"
#include "CrashSafeFile.h"

QString ChangeFileExt(const QString& path, const QString& ext) {
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot that starts the name (".config") marks a hidden file, not an extension.
    if (dot > nameStart) {
        return path.left(dot) + ext;
    }
    return path + ext;
}

QString SettingsFilePath() {
    return SettingsFilePathFor(QCoreApplication::applicationFilePath());
}

QString SettingsFilePathFor(const QString& executable, QString* unused) {
    QString beside = ChangeFileExt(executable, QStringLiteral(".INI"));
    const QString folder = QFileInfo(executable).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    // Beside the program only in a folder that no one else may change: in a shared folder
    // another user could put a file or a link there for us to read or write. A new file is made
    // there only in the user's own folder: root may write /usr/bin, and every user would then
    // read root's port; a folder the user cannot write holds our file only when it is there
    // already (an installed program whose administrator put it there).
    struct stat st {};
    const bool present = ::lstat(QFile::encodeName(beside).constData(), &st) == 0;
    const QString problem = crashsafe::FolderProblem(folder);
    struct stat folderStat {};
    const bool ownFolder = ::stat(folderName.constData(), &folderStat) == 0 &&
                           folderStat.st_uid == ::geteuid() && ::geteuid() != 0 &&
                           ::access(folderName.constData(), W_OK) == 0;
    if (problem.isEmpty() && (present || ownFolder)) {
        return beside;
    }
    QString used = QFile::decodeName(QByteArray::fromStdString(ProgramConfigFolder())) +
                   QStringLiteral("/orbel-controler.INI");
    if (unused != nullptr && present && !problem.isEmpty()) {
        *unused = QStringLiteral("%1 を使いません\n%2 代わりに %3 を使います.")
                      .arg(beside, problem, used);
    }
    return used;
}

QString UnusedSettingsFileProblem() {
    QString unused;
    SettingsFilePathFor(QCoreApplication::applicationFilePath(), &unused);
    return unused;
}
