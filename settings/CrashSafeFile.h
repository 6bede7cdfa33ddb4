#pragma once
// Reading and replacing a file so that no crash ever leaves it half-written, so that a name that
// leads to a device never opens the device, and so that nobody else can turn a write against the
// user: the write is made relative to the folder that was checked, never through a link of
// another user, never into a folder that others can write.

#include <QByteArray>
#include <QString>

#include <functional>

namespace crashsafe {

// Far above any settings file the program writes (about 1 KiB); a larger one is refused whole,
// so that a file of any size cannot stall or exhaust the program.
constexpr qint64 kMaxFileBytes = 256 * 1024;

enum class ReadStatus { Ok, Missing, Failed, TooLarge };

// Reads the whole file when it is a regular one of at most maxBytes; Missing when there is no
// such file, TooLarge (size set) when it holds more, Failed for anything else that is not a
// regular file, or when reading fails.
ReadStatus ReadWholeFile(const QByteArray& path, QByteArray& out, qint64 maxBytes = kMaxFileBytes,
                         qint64* size = nullptr);

// Replaces the file at path with what makeContent returns, given the old content (empty when
// there is none), so that a crash at any moment leaves either the old content or the new. A link
// at path that the user made to a file of their own is kept, and the file behind it written.
// Refused, with nothing changed: a folder (of the file or of a link's target) that belongs to
// another user or that group or others may write; a link of another user, or one to another
// user's file; a link that leads nowhere; anything but a regular file; a file that cannot be
// written or is larger than kMaxFileBytes. beforeRename, if set, runs once the new content is on
// disk, just before it takes the file's place. The folder, when missing, is made for the user
// alone (0700) whatever the umask. Returns empty on success, else why not and what to do, in
// words for the user ("<why>. <remedy>.").
QString ReplaceFile(const QString& path,
                    const std::function<QByteArray(const QByteArray&)>& makeContent,
                    const std::function<void()>& beforeRename);

// Why a folder cannot hold the user's settings, and what to do: it belongs to another user (root
// aside), or others may write it (foldertrust::Judge: a private group may). Empty when it is fit;
// the text of the failure when it cannot be looked at.
QString FolderProblem(const QString& folder);

// What to do about a file over kMaxFileBytes at path.
QString TooLargeRemedy(const QString& path);

} // namespace crashsafe
