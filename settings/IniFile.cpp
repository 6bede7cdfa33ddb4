#include "IniFile.h"

#include <QFile>

#include "CrashSafeFile.h"
#include "Exception.h"

namespace {

[[noreturn]] void ThrowCannotWrite(const QString& path, const QString& why) {
    // The design's text alone on the first line; the reason and the way out under it.
    throw Exception((path + QStringLiteral(" に書き込めません")).toStdString(), why.toStdString());
}

} // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

void TIniFile::Load() const {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    if (FileReadHook) {
        FileReadHook(fileName_);
    }
    QByteArray content;
    qint64 size = 0;
    const crashsafe::ReadStatus status = crashsafe::ReadWholeFile(
        QFile::encodeName(fileName_), content, crashsafe::kMaxFileBytes, &size);
    if (status == crashsafe::ReadStatus::TooLarge) {
        readProblem_ = QStringLiteral("%1 を読み込みません\n%2 バイトあり、上限の %3 "
                                      "バイトを超えています. 既定の設定で続けます. ")
                           .arg(fileName_)
                           .arg(size)
                           .arg(crashsafe::kMaxFileBytes) +
                       crashsafe::TooLargeRemedy(fileName_);
    }
    if (status == crashsafe::ReadStatus::Ok) {
        index_ = initext::IniIndex(content);
    }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    Load();
    return index_.Find(section, key).value_or(def);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    return initext::ParseInteger(ReadString(section, key, QString())).value_or(def);
}

QString TIniFile::ReadProblem() const {
    return readProblem_;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    WriteStrings({{section, key, value}});
}

void TIniFile::WriteStrings(const std::vector<IniEntry>& entries) {
    // Every entry goes into the same content, which reaches the disk in one replace: the file
    // holds all of them or, on failure, stays as it was.
    const QString problem = crashsafe::ReplaceFile(
        fileName_, [&entries](const QByteArray& old) { return initext::WithEntries(old, entries); },
        BeforeRenameHook);
    // What this object read before no longer holds.
    loaded_ = false;
    index_ = initext::IniIndex();
    if (!problem.isEmpty()) {
        ThrowCannotWrite(fileName_, problem);
    }
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}
