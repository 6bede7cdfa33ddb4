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

QString SettingsFilePathFor(const QString& executable) {
    const QString beside = ChangeFileExt(executable, QStringLiteral(".INI"));
    const QString folder = QFileInfo(executable).absolutePath();
    // Beside the program only in a folder that no one else may change: in a shared folder
    // another user could put a file or a link there for us to read or write. Of a safe folder,
    // one we cannot write holds our file only when it is there already (an installed program
    // whose administrator put it there).
    struct stat st {};
    const bool present = ::lstat(QFile::encodeName(beside).constData(), &st) == 0;
    if (crashsafe::FolderProblem(folder).isEmpty() &&
        (present || ::access(QFile::encodeName(folder).constData(), W_OK) == 0)) {
        return beside;
    }
    return QFile::decodeName(QByteArray::fromStdString(ProgramConfigFolder())) +
           QStringLiteral("/orbel-controler.INI");
}
