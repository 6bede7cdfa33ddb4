#include "TvGuide.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The result area holds one line of about 18 full-width characters: the reasons are short.
QString Refused(QStringView reason) {
    return QStringLiteral("TVガイド: ") + reason.toString();
}

// Types that the desktop opens in a browser or a viewer. Exact names: many types that start
// programs (scripts, source files) are kinds of text/plain.
constexpr QStringView kDocumentTypes[] = {
    u"text/html",       u"application/xhtml+xml",
    u"application/pdf", u"text/plain",
    u"image/png",       u"image/jpeg",
    u"image/gif",       u"image/webp",
};

bool IsDocumentType(const QMimeType& type) {
    return std::ranges::find(kDocumentTypes, QStringView(type.name())) != std::end(kDocumentTypes);
}

// As much as the type database looks at.
constexpr qint64 kSniffBytes = 16 * 1024;

// The handler may choose its program by the name or by the content: both must be a document's,
// unless the name says nothing, and then the content decides there as here.
bool IsDocument(const QString& path, int fd) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return false;
    }
    const QByteArray head = file.read(kSniffBytes);
    const QMimeDatabase types;
    if (!IsDocumentType(types.mimeTypeForData(head))) {
        return false;
    }
    const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return byName.isDefault() || IsDocumentType(byName);
}

// Whether anyone but the user and root can change what the path names: its own folder is
// writable by others (sticky or not), or a folder above it is writable by others without the
// sticky bit (which keeps them from renaming our entries), or belongs to someone else.
bool OthersCanReplace(const QByteArray& canonical) {
    const uid_t me = ::geteuid();
    QByteArray folder = canonical.left(canonical.lastIndexOf('/'));
    for (bool own = true;; own = false) {
        if (folder.isEmpty()) {
            folder = "/";
        }
        struct stat st {};
        if (::stat(folder.constData(), &st) != 0) {
            return true;
        }
        if (st.st_uid != me && st.st_uid != 0) {
            return true;
        }
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (othersWrite && (own || (st.st_mode & S_ISVTX) == 0)) {
            return true;
        }
        if (folder == "/") {
            return false;
        }
        folder.truncate(folder.lastIndexOf('/'));
    }
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

TvGuideTarget CheckLocalFile(const QString& path, const QString& fragment) {
    if (!QDir::isAbsolutePath(path)) {
        return {std::nullopt, Refused(u"絶対パスで指定してください.")};
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    if (!resolved) {
        return {std::nullopt, errno == ENOENT || errno == ENOTDIR
                                  ? Refused(u"ファイルがありません.")
                                  : Refused(u"ファイルを読めません.")};
    }
    const QByteArray canonical(resolved.get());
    struct stat named {};
    if (::stat(canonical.constData(), &named) != 0) {
        return {std::nullopt, Refused(u"ファイルがありません.")};
    }
    // Before any open: opening a device or a pipe can have effects of its own.
    if (!S_ISREG(named.st_mode)) {
        return {std::nullopt, Refused(u"ファイルではありません.")};
    }
    // Read through a descriptor of the very file that was examined: a link put in its place
    // since is not followed, and a file put in its place is seen as another.
    Descriptor file{};
    do {
        file.fd = ::open(canonical.constData(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    const int fd = file.fd;
    if (fd < 0) {
        return {std::nullopt, Refused(u"ファイルを読めません.")};
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        return {std::nullopt, Refused(u"ファイルを読めません.")};
    }
    if (opened.st_uid != ::geteuid()) {
        return {std::nullopt, Refused(u"他人のファイルです.")};
    }
    if ((opened.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        return {std::nullopt, Refused(u"実行ファイルです.")};
    }
    if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0 || OthersCanReplace(canonical)) {
        return {std::nullopt, Refused(u"他人も書き換えられます.")};
    }
    if (!IsDocument(QFile::decodeName(canonical), fd)) {
        return {std::nullopt, Refused(u"未対応のファイルです.")};
    }
    // The handler gets the canonical path, so that it looks up no link again. What remains is
    // the time between this check and the handler's own open of that path: the file can still
    // be replaced then, but only by the user's own programs or root, since no one else can
    // write the file or any folder on its path.
    QUrl url = QUrl::fromLocalFile(QFile::decodeName(canonical));
    url.setFragment(fragment);
    return {url, {}};
}

} // namespace

TvGuideTarget CheckTvGuideAddress(const QString& address) {
    if (address.isEmpty()) {
        return {};
    }
    const QString text = address.trimmed();
    if (text.isEmpty()) {
        return {std::nullopt, Refused(u"アドレスが空白です.")};
    }
    // A name relative to the program's working folder would name a different file for each way
    // the program is started.
    if (text.startsWith(u'.') || text.startsWith(u'~')) {
        return {std::nullopt, Refused(u"絶対パスで指定してください.")};
    }
    const QUrl url = QUrl::fromUserInput(text);
    if (!url.isValid()) {
        return {std::nullopt, Refused(u"アドレスが正しくありません.")};
    }
    const QString scheme = url.scheme();
    if (scheme == u"http" || scheme == u"https") {
        if (url.host().isEmpty()) {
            return {std::nullopt, Refused(u"アドレスが正しくありません.")};
        }
        // A settings file passed around would send its credentials to whatever host it names,
        // a page on the user's own machine included.
        if (!url.userName().isEmpty() || !url.password().isEmpty()) {
            return {std::nullopt, Refused(u"認証情報を外してください.")};
        }
        return {url, {}};
    }
    if (scheme == u"file") {
        // The path would be checked here and opened on another machine.
        if (!url.host().isEmpty()) {
            return {std::nullopt, Refused(u"他のホストのファイルです.")};
        }
        if (url.hasQuery()) {
            return {std::nullopt, Refused(u"アドレスが正しくありません.")};
        }
        return CheckLocalFile(url.toLocalFile(), url.fragment());
    }
    return {std::nullopt, Refused(u"未対応のアドレスです.")};
}

bool OpenWithDesktop(const QUrl& url) {
    // A missing network is the browser's to show; a missing browser only Qt's warning on
    // standard error, which the user does not see.
    return QDesktopServices::openUrl(url);
}

QString NoHandlerText() {
    return Refused(u"ブラウザがありません.");
}
