/*
 * Packs colours into integers with red in the lowest byte: 255 is red, 16711680 blue.
 */
#include "BgrColor.h"

#include <cstdint>

namespace settingskeys {

QColor ColorFromBgr(int value) {
    // A negative value keeps its bits: -1 gives white.
    const auto v = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(v & 0xffu), static_cast<int>((v >> 8) & 0xffu),
                  static_cast<int>((v >> 16) & 0xffu));
}

int BgrFromColor(const QColor& color) {
    return color.blue() * 65536 + color.green() * 256 + color.red();
}

} // namespace settingskeys
