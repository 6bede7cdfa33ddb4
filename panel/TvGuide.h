#pragma once
// The TV-guide address as the desktop's handler gets it: no screen.

#include <QString>
#include <QUrl>

#include <optional>

// What the TV-guide key does with its address: open `url`, or open nothing and show `refusal`.
struct TvGuideTarget {
    std::optional<QUrl> url;
    // One line for the result area; empty when the address is unset, which says nothing.
    QString refusal;
};

// The address comes from a settings file that may have been copied from anyone, and the
// desktop's handler starts whatever program is registered for a scheme or a file type. So only
// two kinds open:
// - an http or https address with a host and no user name or password (a bare host name
//   becomes http://);
// - a local file with no host part, named by an absolute path, that is a regular file of the
//   user's own, not executable, of a document type (HTML, PDF, plain text, an image) both by its
//   content and by its name, in a folder that no one else can write. It opens by its canonical
//   path, so that links are resolved here, where they were checked.
TvGuideTarget CheckTvGuideAddress(const QString& address);

// Hands the address to the desktop's default handler and returns at once; never through a shell.
// False when the desktop has no handler that could take it (no browser).
bool OpenWithDesktop(const QUrl& url);

// The result area's line when the desktop could not open the address.
QString NoHandlerText();
