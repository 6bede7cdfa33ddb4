#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Cp932.h"
#include "Exception.h"

// What the reader does with lines the program never writes itself:
// - blank lines and lines starting with ";" are comments;
// - blanks around a name, around "=" and around a value are not part of it;
// - quotes around a value are kept: the dialog may store a caption that begins with one;
// - a key that stands twice, or a section that stands twice: the first key found wins, and a
//   write replaces that same line;
// - lines before the first section header, and lines without "=", belong to no key.
// Lines are split at LF; a CR before it belongs to the line end. A write keeps every line it
// does not change byte for byte, and ends new lines as the file's first line ends (CR LF in a
// new file).

namespace {

constexpr qsizetype kMaxValueBytes = 2047;

bool IsLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

struct Line {
    QByteArray text; // without its line end
    QByteArray end;  // "\r\n", "\n", or empty for a last line without one
};

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QByteArray name;
    QByteArray value;
};

// Parsing works on the bytes: "=", ";" and blanks never occur inside a double-byte character,
// but "]" does, so the header's end is searched character by character.
ParsedLine ParseLine(const QByteArray& raw) {
    const QByteArray t = raw.trimmed();
    if (t.isEmpty() || t[0] == ';') {
        return {};
    }
    if (t[0] == '[') {
        qsizetype i = 1;
        while (i < t.size() && t[i] != ']') {
            i += IsLeadByte(static_cast<unsigned char>(t[i])) ? 2 : 1;
        }
        return {LineKind::Section, t.mid(1, qMin(i, t.size()) - 1).trimmed(), {}};
    }
    const qsizetype eq = t.indexOf('=');
    if (eq < 0) {
        return {};
    }
    return {LineKind::Entry, t.left(eq).trimmed(), t.mid(eq + 1).trimmed()};
}

bool NameMatches(const QByteArray& stored, const QString& wanted) {
    return FromCp932(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

std::vector<Line> SplitLines(const QByteArray& content) {
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        if (lf < 0) {
            lines.push_back({content.mid(start), {}});
            break;
        }
        if (lf > start && content[lf - 1] == '\r') {
            lines.push_back({content.mid(start, lf - 1 - start), "\r\n"});
        } else {
            lines.push_back({content.mid(start, lf - start), "\n"});
        }
        start = lf + 1;
    }
    return lines;
}

// Where a key stands, and where it would go.
struct Lookup {
    int entry = -1;       // the key's line
    int insertAfter = -1; // last entry of the section's first occurrence, or its header
};

Lookup Find(const std::vector<Line>& lines, const QString& section, const QString& key,
            std::vector<ParsedLine>* parsedOut = nullptr) {
    Lookup found;
    bool inSection = false;
    bool inFirstSection = false;
    for (int i = 0; i < int(lines.size()); ++i) {
        ParsedLine p = ParseLine(lines[i].text);
        if (p.kind == LineKind::Section) {
            inSection = NameMatches(p.name, section);
            inFirstSection = inSection && found.insertAfter < 0;
            if (inFirstSection) {
                found.insertAfter = i;
            }
        } else if (p.kind == LineKind::Entry && inSection) {
            if (inFirstSection) {
                found.insertAfter = i;
            }
            if (found.entry < 0 && NameMatches(p.name, key)) {
                found.entry = i;
                if (parsedOut) {
                    parsedOut->push_back(std::move(p));
                    return found;
                }
            }
        }
    }
    return found;
}

// Replaces the key's value where the key stands, or adds it at the end of its section, or adds
// the section with the key at the end.
void SetEntry(std::vector<Line>& lines, const QString& section, const QString& key,
              const QString& value, const QByteArray& lineEnd) {
    // A line break inside a value would split it into lines of its own.
    QString oneLine = value;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray entry = ToCp932(key) + '=' + ToCp932(oneLine);

    const Lookup found = Find(lines, section, key);
    if (found.entry >= 0) {
        lines[size_t(found.entry)].text = entry;
        return;
    }
    const size_t at = found.insertAfter >= 0 ? size_t(found.insertAfter) + 1 : lines.size();
    if (at > 0 && lines[at - 1].end.isEmpty()) {
        lines[at - 1].end = lineEnd;
    }
    std::vector<Line> added;
    if (found.insertAfter < 0) {
        added.push_back({'[' + ToCp932(section) + ']', lineEnd});
    }
    added.push_back({entry, lineEnd});
    lines.insert(lines.begin() + std::ptrdiff_t(at), added.begin(), added.end());
}

// Never leaves half of a double-byte character at the end.
QByteArray CutToCharacters(const QByteArray& value, qsizetype maxBytes) {
    if (value.size() <= maxBytes) {
        return value;
    }
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype step = IsLeadByte(static_cast<unsigned char>(value[i])) ? 2 : 1;
        if (i + step > maxBytes) {
            break;
        }
        i += step;
    }
    return value.left(i);
}

enum class ReadStatus { Ok, Missing, Failed };

// Opens the file only when it is a regular one. A name that leads to a device must not open it
// even for a moment: opening a serial port raises its DTR line, and a FIFO can block. The type is
// read through an O_PATH descriptor, which opens nothing, and the file is then reopened through
// that descriptor, so a name swapped in between is never followed. -1 with errno set on failure;
// EINVAL for anything but a regular file.
int OpenRegularFile(const QByteArray& path, int flags) {
    const int probe = ::open(path.constData(), O_PATH | O_CLOEXEC);
    if (probe < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(probe, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(probe);
        errno = EINVAL;
        return -1;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(probe);
    int fd = ::open(self.constData(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: open the name, without blocking, and keep it only if it is the file checked.
        fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat now {};
        if (fd >= 0 &&
            (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            ::close(fd);
            fd = -1;
            errno = EINVAL;
        }
    }
    const int error = errno;
    ::close(probe);
    errno = error;
    return fd;
}

ReadStatus ReadWholeFile(const QByteArray& path, QByteArray& out) {
    out.clear();
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) {
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return ReadStatus::Failed;
        }
    }
    ::close(fd);
    return ReadStatus::Ok;
}

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

[[noreturn]] void ThrowCannotWrite(const QString& path) {
    throw Exception((path + QStringLiteral(" に書き込めません")).toStdString());
}

// A symbolic link to the settings file stays a link: the write goes to the file behind it.
QString WriteTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// For a file in a folder where no new file may be made: rewritten where it stands. Not
// crash-safe, but the only write possible there.
bool WriteInPlace(const QByteArray& target, const QByteArray& bytes) {
    const int fd = OpenRegularFile(target, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    // Written before it is cut to size: a failure part-way leaves the old tail, not nothing.
    bool ok = WriteAll(fd, bytes) && ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// The whole new content goes to a new file in the same folder, which then replaces the old one
// in one rename: whenever the process dies, the file is either the old one or the new one.
// Where the folder refuses new files, an existing file is written in place instead. Returns
// false, leaving no new file behind, when any step fails.
bool ReplaceFile(const QString& target, const QByteArray& bytes, const struct stat* old) {
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const QByteArray targetName = QFile::encodeName(target);

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + u'.' +
                                     QString::number(QRandomGenerator::global()->generate(), 36));
        // 0666 lets the umask decide, as for any new file; an old file's bits are copied below.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0666);
        if (fd < 0 && errno != EEXIST) {
            if (old && (errno == EACCES || errno == EPERM)) {
                return WriteInPlace(targetName, bytes);
            }
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }

    bool ok = WriteAll(fd, bytes);
    if (ok && old) {
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
        // Keeps the owner when root rewrites another user's file; failing that is no error.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && TIniFile::BeforeRenameHook) {
        TIniFile::BeforeRenameHook();
    }
    ok = ok && ::rename(tempName.constData(), targetName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // Makes the rename itself durable. Some file systems refuse fsync on a folder; the new file
    // is in place by now either way.
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Decimal with optional leading blanks and sign, or hexadecimal after "$". Hexadecimal digits
// stand for the 32-bit pattern ("$FFFFFFFF" is -1); anything else beyond 32 bits is no number.
std::optional<int> ParseInteger(QString text) {
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        text = u'$' + text.mid(2);
    }
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const bool hex = i < text.size() && text[i] == u'$';
    if (hex) {
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        magnitude = magnitude * (hex ? 16 : 10) + std::uint64_t(digit);
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    const auto bits = static_cast<std::uint32_t>(magnitude);
    return static_cast<int>(negative ? 0u - bits : bits);
}

QString ConfigFolder() {
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    if (xdg.startsWith('/')) {
        return QFile::decodeName(xdg);
    }
    return QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.config");
}

} // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    QByteArray content;
    if (ReadWholeFile(QFile::encodeName(fileName_), content) != ReadStatus::Ok) {
        return def;
    }
    std::vector<ParsedLine> parsed;
    Find(SplitLines(content), section, key, &parsed);
    if (parsed.empty()) {
        return def;
    }
    return FromCp932(CutToCharacters(parsed.front().value, kMaxValueBytes));
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    return ParseInteger(ReadString(section, key, QString())).value_or(def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    WriteStrings({{section, key, value}});
}

void TIniFile::WriteStrings(const std::vector<IniEntry>& entries) {
    const QString target = WriteTarget(fileName_);
    const QByteArray targetName = QFile::encodeName(target);

    QByteArray content;
    const ReadStatus status = ReadWholeFile(targetName, content);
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

    std::vector<Line> lines = SplitLines(content);
    const QByteArray lineEnd = lines.empty() || lines.front().end.isEmpty()
                                   ? QByteArrayLiteral("\r\n")
                                   : lines.front().end;
    // Every entry goes into the same lines, which reach the disk in one replace: the file holds
    // all of them or, on failure, stays as it was.
    for (const IniEntry& e : entries) {
        SetEntry(lines, e.section, e.key, e.value, lineEnd);
    }

    QByteArray bytes;
    bytes.reserve(content.size() + 64 * qsizetype(entries.size()));
    for (const Line& line : lines) {
        bytes += line.text;
        bytes += line.end;
    }
    if (!ReplaceFile(target, bytes, status == ReadStatus::Ok ? &old : nullptr)) {
        ThrowCannotWrite(fileName_);
    }
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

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
    return ConfigFolder() + QStringLiteral("/orbel-controler/orbel-controler.INI");
}
