#pragma once
// The frame that carries one command to the television: no port, no screen.

#include <QByteArray>
#include <QString>

namespace exchange {

// The width of the code and of the parameter in a frame, in bytes.
constexpr int kFieldWidth = 4;
constexpr int kFrameLength = 2 * kFieldWidth + 1;

// The volume's range: the parameter of "VOLM" and the panel's slider.
constexpr int kVolumeMin = 0;
constexpr int kVolumeMax = 60;

// Nine bytes: the first four bytes of the code, the first four bytes of the parameter, both
// padded with spaces, and a carriage return. Both texts go out in code page 932.
QByteArray BuildFrame(const QString& code, const QString& parameter);

} // namespace exchange
