#pragma once
// A system error in our own Japanese words, whatever the locale: strerror speaks the locale's
// language, and a Japanese message with an English reason in it reads badly.

#include <string>

// "権限がありません", "ディスクに空きがありません", ...; for an errno without words of its own,
// "システムのエラー (errno N)".
std::string ErrnoWords(int error);
