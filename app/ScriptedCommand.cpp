/*
 * Judges what a script asks for and returns the reason for a refusal, without altering the input.
 * The code is checked before the parameter, so a call with both wrong hears only about the code.
 */
#include "ScriptedCommand.h"

#include "Frame.h"

#include <algorithm>

namespace {

constexpr qsizetype kFieldBytes = exchange::kFieldWidth;
using exchange::kVolumeMax;
using exchange::kVolumeMin;

// The space (0x20) passes; DEL (0x7F) does not.
bool PrintableAscii(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

} // namespace

QString ScriptedCommandProblem(const QString& code, const QString& parameter) {
    // The size counts UTF-16 units, which equal bytes once every character has proved to be ASCII.
    if (code.isEmpty() || code.size() > kFieldBytes ||
        !std::all_of(code.begin(), code.end(), PrintableAscii)) {
        return QStringLiteral("the command must be one to four printable ASCII characters");
    }
    switch (exchange::CheckParameter(parameter)) {
    case exchange::ParameterFault::None:
        break;
    case exchange::ParameterFault::ControlCharacter:
        return QStringLiteral("the parameter must not hold a control character");
    case exchange::ParameterFault::NotInCp932:
        return QStringLiteral("the parameter holds a character code page 932 cannot hold");
    case exchange::ParameterFault::TooLong:
        return QStringLiteral("the parameter must be at most four bytes in code page 932");
    }
    return QString();
}

QString ScriptedVolumeProblem(int volume) {
    // Both ends are allowed: 0 and 60 pass, -1 and 61 do not.
    if (volume < kVolumeMin || volume > kVolumeMax) {
        return QStringLiteral("the volume must be a whole number from %1 to %2")
            .arg(kVolumeMin)
            .arg(kVolumeMax);
    }
    return QString();
}
