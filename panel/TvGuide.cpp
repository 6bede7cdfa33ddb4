#include "TvGuide.h"

#include <QDesktopServices>
#include <QFileInfo>

std::optional<QUrl> TvGuideUrlToOpen(const QString& address) {
    if (address.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isValid()) {
        return std::nullopt;
    }
    if (url.isLocalFile()) {
        const QFileInfo file(url.toLocalFile());
        // A link is judged by what it points to: that is what the handler would open.
        if (file.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 ||
            file.canonicalFilePath().endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) ||
            (file.isFile() && file.isExecutable())) {
            return std::nullopt;
        }
    }
    return url;
}

void OpenWithDesktop(const QUrl& url) {
    // Nothing is reported: a missing browser or network is the desktop's to show.
    QDesktopServices::openUrl(url);
}
