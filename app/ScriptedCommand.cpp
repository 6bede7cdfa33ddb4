/*
 * Judges a script's command or volume without altering it: an empty string lets it pass, any other
 * is the reason for refusal, in Japanese.
 */
#include "ScriptedCommand.h"

#include "Frame.h"

#include <algorithm>

namespace {

constexpr qsizetype kFieldBytes = exchange::kFieldWidth;
using exchange::kVolumeMax;
using exchange::kVolumeMin;

bool PrintableAscii(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

} // namespace

QString ScriptedCommandProblem(const QString& code, const QString& parameter) {
    // Emptiness needs its own test, since all_of is true for an empty range. An accepted character
    // is one byte, so the character count is also the byte count.
    if (code.isEmpty() || code.size() > kFieldBytes ||
        !std::all_of(code.begin(), code.end(), PrintableAscii)) {
        return QStringLiteral("コマンドは表示できる ASCII 文字 1 から 4 文字で指定してください");
    }
    switch (exchange::CheckParameter(parameter)) {
    case exchange::ParameterFault::None:
        break;
    case exchange::ParameterFault::ControlCharacter:
        return QStringLiteral("引数に制御文字は使えません");
    case exchange::ParameterFault::NotInCp932:
        return QStringLiteral("引数にコードページ 932 (シフト JIS) にない文字があります");
    case exchange::ParameterFault::TooLong:
        return QStringLiteral("引数はコードページ 932 で 4 バイトまでです");
    }
    return QString();
}

QString ScriptedVolumeProblem(int volume) {
    // Both ends belong to the range: 0 and 60 pass, -1 and 61 are refused.
    if (volume < kVolumeMin || volume > kVolumeMax) {
        return QStringLiteral("音量は %1 から %2 の整数で指定してください")
            .arg(kVolumeMin)
            .arg(kVolumeMax);
    }
    return QString();
}
