#pragma once
// The settings file's reader and writer. An object is made for one operation (a load, the
// dialog's show, the dialog's OK) and destroyed at its end; making it neither opens nor creates
// the file. Its first read reads and parses the whole file, once: every later read of the same
// object is answered from that. Names are matched without regard to case; the file is code page 932
// on disk. The text rules are IniText's, the file's reading and replacing CrashSafeFile's;
// SettingsPath.h says where the file lies.

#include <QString>

#include <functional>
#include <vector>

#include "IniText.h"

class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return fileName_; }

    // The stored text when the section holds the key (also when it is empty); the default when the
    // file, the section or the key is missing. At most 2,047 bytes of code page 932.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x", "0X" or "$"; the default when empty or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Why the file was not read, in words for the user, once a read has been made: a file larger
    // than crashsafe::kMaxFileBytes ("<path> を読み込みません", a line break, the size and what to
    // do). Empty otherwise (a missing file is no problem).
    QString ReadProblem() const;

    // Stores at once, keeping every other line; creates the file. Throws Exception
    // "<path> に書き込めません" with the reason and the way out as its detail when the file cannot
    // be written (CrashSafeFile.h says which files are refused).
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    // Stores all entries, in their order, in one replace of the file: afterwards it holds every
    // one of them, or, when the write fails (the same error), it is exactly as it was before.
    void WriteStrings(const std::vector<IniEntry>& entries);

    // Test seam: runs after the new content is safely on disk, just before it replaces the file.
    static inline std::function<void()> BeforeRenameHook;
    // Test seam: runs each time the file itself is read.
    static inline std::function<void(const QString&)> FileReadHook;

private:
    void Load() const;

    QString fileName_;
    mutable bool loaded_ = false;
    mutable initext::IniIndex index_;
    mutable QString readProblem_;
};
