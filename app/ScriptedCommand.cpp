#include "ScriptedCommand.h"

#include "Cp932.h"
#include "Frame.h"

#include <algorithm>

namespace {

constexpr qsizetype kFieldBytes = exchange::kFieldWidth;
using exchange::kVolumeMax;
using exchange::kVolumeMin;

bool PrintableAscii(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

bool Control(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
}

} // namespace

QString ScriptedCommandProblem(const QString& code, const QString& parameter) {
    if (code.isEmpty() || code.size() > kFieldBytes ||
        !std::all_of(code.begin(), code.end(), PrintableAscii)) {
        return QStringLiteral("the command must be one to four printable ASCII characters");
    }
    // A carriage return would end the frame early, and its second reply would be taken for the
    // next command's.
    if (std::any_of(parameter.begin(), parameter.end(), Control)) {
        return QStringLiteral("the parameter must not hold a control character");
    }
    const QByteArray bytes = ToCp932(parameter);
    // ToCp932 writes "?" for what it cannot hold: a round trip shows the loss.
    if (FromCp932(bytes) != parameter) {
        return QStringLiteral("the parameter holds a character code page 932 cannot hold");
    }
    if (bytes.size() > kFieldBytes) {
        return QStringLiteral("the parameter must be at most four bytes in code page 932");
    }
    return QString();
}

QString ScriptedVolumeProblem(int volume) {
    if (volume < kVolumeMin || volume > kVolumeMax) {
        return QStringLiteral("the volume must be a whole number from %1 to %2")
            .arg(kVolumeMin)
            .arg(kVolumeMax);
    }
    return QString();
}
