/*
 * Works out what the panel's keys send, which key presses a focused control keeps, and the texts
 * that name keys and results. Nothing is remembered between calls: the power state and the timer
 * step come in as arguments. OffTimerParameter and NextOffTimerStep make the same advance, one as
 * text and one as a number, so both need the same old step.
 */
#include "PanelKeys.h"

#include <algorithm>
#include <array>

#include "Frame.h"

namespace panelkeys {

namespace {

constexpr int kDigitalBand = 1;
// BandFor falls back on this index; reordering the bands stops the build here instead of changing
// the fallback.
static_assert(settingskeys::kBands[kDigitalBand].letter == u'D');

constexpr int kOffTimerSteps = 6;

// A step outside 0 to 5 counts as 0, so the remainder taken from it cannot be negative.
int ValidStep(int step) {
    return step >= 0 && step < kOffTimerSteps ? step : 0;
}

} // namespace

// Matches case exactly, unlike KeyControlName. The result points into the table, or is null for an
// unknown key.
const KeyCommand* FindFixedKey(QLatin1StringView key) {
    const auto found =
        std::find_if(std::begin(kFixedKeys), std::end(kFixedKeys),
                     [key](const KeyCommand& k) { return key == QLatin1StringView(k.key); });
    return found == std::end(kFixedKeys) ? nullptr : found;
}

bool ControlOwnsKey(FocusKind kind, QKeyCombination key) {
    // The keypad flag is dropped so that the keypad's arrows count as arrows. Any other modifier
    // but Shift leaves the key to the panel.
    const Qt::KeyboardModifiers modifiers = key.keyboardModifiers() & ~Qt::KeypadModifier;
    if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier) {
        return false;
    }
    const Qt::Key k = key.key();
    const bool arrow =
        k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Left || k == Qt::Key_Right;
    const bool page =
        k == Qt::Key_PageUp || k == Qt::Key_PageDown || k == Qt::Key_Home || k == Qt::Key_End;
    // Below Escape lie the keys that type a character.
    const bool typed = k < Qt::Key_Escape;
    switch (kind) {
    case FocusKind::Other:
        return false;
    case FocusKind::Band:
        return arrow && modifiers == Qt::NoModifier;
    case FocusKind::Slider:
        return (arrow || page) && modifiers == Qt::NoModifier;
    case FocusKind::Typing:
        // Shift is allowed here alone: it types capitals and, with an arrow, selects text.
        return typed || arrow || page;
    }
    return false;
}

QString ChannelKeyName(int n, const QString& caption) {
    const QString number = QStringLiteral("チャンネル %1").arg(n);
    return caption.isEmpty() ? number : number + QStringLiteral(": ") + caption;
}

QString ResultSpoken(const QString& text) {
    QString spoken = text;
    while (spoken.endsWith(u'\r') || spoken.endsWith(u'\n')) {
        spoken.chop(1);
    }
    return spoken;
}

QString KeyControlName(const QString& name) {
    for (const KeyAlias& a : kKeyAliases) {
        if (name.compare(QLatin1StringView(a.alias), Qt::CaseInsensitive) == 0) {
            return QString::fromLatin1(a.control);
        }
    }
    return name;
}

QString PowerParameter(int powerState) {
    // Any state but 0 gives "0", not just 1.
    return powerState == 0 ? QStringLiteral("1") : QStringLiteral("0");
}

// Reads a command as the frame would carry it, so both texts are cut to the field width first. "1
// " gives 1, while "01" or an empty parameter gives no state.
std::optional<int> PowerCommanded(const QString& code, const QString& parameter) {
    if (code.left(exchange::kFieldWidth) != u"POWR") {
        return std::nullopt;
    }
    // Spaces after it are the frame's own padding: "1 " goes out as "1".
    QString sent = parameter.left(exchange::kFieldWidth);
    while (sent.endsWith(u' ')) {
        sent.chop(1);
    }
    if (sent == u"0") {
        return 0;
    }
    if (sent == u"1") {
        return 1;
    }
    return std::nullopt;
}

QString OffTimerParameter(int step) {
    // Step 5 wraps to "0"; an invalid 7 counts as 0 and gives "1".
    return QString::number((ValidStep(step) + 1) % kOffTimerSteps);
}

int NextOffTimerStep(int step) {
    return (ValidStep(step) + 1) % kOffTimerSteps;
}

Band BandFor(QChar letter) {
    int b = settingskeys::BandIndex(letter);
    if (b < 0) {
        b = kDigitalBand;
    }
    return {QChar(settingskeys::kBands[b].letter), kBandCodes[b]};
}

// An empty result means the number can be sent.
QString ChannelNumberProblem(const QString& number) {
    const char16_t* why = nullptr;
    switch (exchange::CheckParameter(number)) {
    case exchange::ParameterFault::None:
        return QString();
    case exchange::ParameterFault::ControlCharacter:
        why = u"制御文字があります";
        break;
    case exchange::ParameterFault::NotInCp932:
        why = u"送れない文字があります";
        break;
    case exchange::ParameterFault::TooLong:
        why = u"4バイトを超えています";
        break;
    }
    return QStringLiteral("チャンネル番号が使えません: %1. 設定画面で直してください.")
        .arg(QString::fromUtf16(why));
}

QString VolumeParameter(int position) {
    // The clamp keeps each part a single digit: 7 gives "0007" and 120 gives "0099".
    const int p = std::clamp(position, 0, 99);
    return QStringLiteral("00") + QChar(u'0' + p / 10) + QChar(u'0' + p % 10);
}

} // namespace panelkeys
