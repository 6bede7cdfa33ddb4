#pragma once
// The frame that carries one command to the television: no port, no screen.

#include <QByteArray>
#include <QString>

namespace exchange {

constexpr int kFrameLength = 9;

// Nine bytes: the first four bytes of the code, the first four bytes of the parameter, both
// padded with spaces, and a carriage return. Both texts go out in code page 932.
QByteArray BuildFrame(const QString& code, const QString& parameter);

} // namespace exchange
