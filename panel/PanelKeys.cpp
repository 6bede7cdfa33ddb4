#include "PanelKeys.h"

#include <algorithm>
#include <array>

namespace panelkeys {

namespace {

constexpr std::array<Band, 4> kBands{{
    {QChar(u'A'), "CAIR", 6},
    {QChar(u'D'), "CTBD", 11},
    {QChar(u'B'), "CBSD", 8},
    // "CCSD" stands twice in the command list; the keys select the first.
    {QChar(u'C'), "CCSD", 9},
}};
constexpr int kDigitalBand = 1;

constexpr int kOffTimerSteps = 6;

int ValidStep(int step) {
    return step >= 0 && step < kOffTimerSteps ? step : 0;
}

} // namespace

const KeyCommand* FindFixedKey(QLatin1StringView key) {
    const auto found =
        std::find_if(std::begin(kFixedKeys), std::end(kFixedKeys),
                     [key](const KeyCommand& k) { return key == QLatin1StringView(k.key); });
    return found == std::end(kFixedKeys) ? nullptr : found;
}

QString PowerParameter(int powerState) {
    return powerState == 0 ? QStringLiteral("1") : QStringLiteral("0");
}

QString OffTimerParameter(int step) {
    return QString::number((ValidStep(step) + 1) % kOffTimerSteps);
}

int NextOffTimerStep(int step) {
    return (ValidStep(step) + 1) % kOffTimerSteps;
}

const Band& BandFor(QChar letter) {
    const auto found = std::find_if(kBands.begin(), kBands.end(),
                                    [letter](const Band& b) { return b.letter == letter; });
    return found == kBands.end() ? kBands[kDigitalBand] : *found;
}

QString VolumeParameter(int position) {
    const int p = std::clamp(position, 0, 99);
    return QStringLiteral("00") + QChar(u'0' + p / 10) + QChar(u'0' + p % 10);
}

} // namespace panelkeys
