#include "SettingsPath.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "ConfigFolder.h"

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
    if (QFileInfo::exists(beside) || ::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
        return beside;
    }
    return QFile::decodeName(QByteArray::fromStdString(ProgramConfigFolder())) +
           QStringLiteral("/orbel-controler.INI");
}
