#include "IniFile.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "CrashSafeFile.h"
#include "Exception.h"

namespace {

[[noreturn]] void ThrowCannotWrite(const QString& path) {
    throw Exception((path + QStringLiteral(" に書き込めません")).toStdString());
}

} // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    QByteArray content;
    if (crashsafe::ReadWholeFile(QFile::encodeName(fileName_), content) !=
        crashsafe::ReadStatus::Ok) {
        return def;
    }
    return initext::FindValue(content, section, key).value_or(def);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    return initext::ParseInteger(ReadString(section, key, QString())).value_or(def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    WriteStrings({{section, key, value}});
}

void TIniFile::WriteStrings(const std::vector<IniEntry>& entries) {
    using crashsafe::ReadStatus;
    const QString target = crashsafe::WriteTarget(fileName_);
    if (target.isEmpty()) {
        ThrowCannotWrite(fileName_);
    }
    const QByteArray targetName = QFile::encodeName(target);

    QByteArray content;
    const ReadStatus status = crashsafe::ReadWholeFile(targetName, content);
    if (status == ReadStatus::Failed) {
        ThrowCannotWrite(fileName_);
    }
    struct stat old {};
    if (status == ReadStatus::Ok) {
        // The mode bits decide, not access() alone: for root access() allows every write.
        if (::stat(targetName.constData(), &old) != 0 ||
            (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(targetName.constData(), W_OK) != 0) {
            ThrowCannotWrite(fileName_);
        }
    }
    // Every entry goes into the same content, which reaches the disk in one replace: the file
    // holds all of them or, on failure, stays as it was.
    if (!crashsafe::ReplaceFile(target, initext::WithEntries(content, entries),
                                status == ReadStatus::Ok ? &old : nullptr, BeforeRenameHook)) {
        ThrowCannotWrite(fileName_);
    }
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}
