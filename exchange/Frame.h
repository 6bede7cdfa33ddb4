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

// Why a text from outside (a script, the settings file) cannot be a frame's parameter as it
// stands. A control character would reach the line raw (a carriage return ends the frame early,
// and its second reply is taken for the next command's); a character that code page 932 cannot
// hold would go out as "?"; more than four bytes would be cut, maybe inside a character.
enum class ParameterFault { None, ControlCharacter, NotInCp932, TooLong };
ParameterFault CheckParameter(const QString& parameter);

} // namespace exchange
