#pragma once
// What a script may send through the bus. The manual panel has its own rules (it cuts and pads
// what is typed); a script gets a refusal instead, so that a typo never reaches the television.

#include <QString>

// No text a script passes is longer: the longest any call takes is a key's name. Checked before
// anything else, so that a huge argument is neither kept nor worked on.
inline constexpr qsizetype kMaxScriptedText = 16;

// Empty when code and parameter may go on the line; otherwise why not, in one line.
// code: one to four printable ASCII characters. parameter: no control character, only what code
// page 932 can hold, at most four bytes in it.
QString ScriptedCommandProblem(const QString& code, const QString& parameter);

// Empty when volume is within the slider's range (0 to 60); otherwise why not.
QString ScriptedVolumeProblem(int volume);
