#pragma once
// Text from outside (the line, a script, the settings file, a device's or a program's name) as a
// terminal may be shown it.

#include <QByteArray>
#include <QString>

#include <string>

// Every control character (C0, DEL, C1, the line and paragraph separators) and every
// bidirectional or invisible format mark (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) escaped: a carriage return as "\r", the rest as "\xNN" or "\uNNNN", so that none can
// move the cursor, recolour or retitle the terminal, or turn the line's words around.
// withBackslash: a backslash is written "\\" too, so that the escapes cannot be forged.
QString EscapeControls(const QString& text, bool withBackslash = true);
// The same for UTF-8 bytes (names from the file system); bytes that are not UTF-8 come out as
// the replacement character.
QString EscapeControls(const std::string& utf8, bool withBackslash = true);

// Bytes from the line, for people: the rule above applied to bytes rather than characters, so
// that a reply reads the same in the log, the search's outcome and a terminal. Printable ASCII as
// it is, a carriage return as "\r", a backslash as "\\", every other byte as "\xNN" (the line's
// bytes are not taken for any character set: a stray 0x82 must not turn into a character).
QString BytesText(const QByteArray& bytes);
QString BytesText(const std::string& bytes);
