#pragma once
// The manual send's command and parameter as the television gets them: no screen.

#include <QString>

struct ManualCommand {
    QString code;      // exactly four characters
    QString parameter; // at most four characters
};

// Capitalises "a" to "z" in both texts and nothing else, so that a typed "powr" is understood
// while full-width or kana text goes out as typed. The code is cut or padded with spaces to four
// characters, the parameter cut to four; the frame then holds the first four bytes of each.
ManualCommand PrepareManualCommand(const QString& code, const QString& parameter);
