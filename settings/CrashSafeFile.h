#pragma once
// Reading and replacing a file so that no crash ever leaves it half-written, and so that a name
// that leads to a device never opens the device.

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/stat.h>

namespace crashsafe {

enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole file when it is a regular one; Missing when there is no such file, Failed for
// anything else that is not a regular file, or when reading fails.
ReadStatus ReadWholeFile(const QByteArray& path, QByteArray& out);

// The file that a write to path changes: path itself, or the file behind it when it is a
// symbolic link; empty when the link leads nowhere.
QString WriteTarget(const QString& path);

// Gives target the content bytes, so that a crash at any moment leaves either the old content or
// the new. old: the status of the file there, whose permission bits (and, where allowed, owner) the
// new content keeps; null when there is none. beforeRename, if set, runs once the new content is on
// disk, just before it takes the file's place. False when any step fails.
bool ReplaceFile(const QString& target, const QByteArray& bytes, const struct stat* old,
                 const std::function<void()>& beforeRename);

} // namespace crashsafe
