#pragma once
// The result area's texts as the user reads them, written out here rather than taken from the
// program, so that a change to one shows in the tests.

#include <QString>

namespace orbeltest {

// A reply that did not come, or came malformed.
inline const QString kResponseError = QStringLiteral("レスポンス異常");
// The adapter of COM1 went away.
inline const QString kLost = QStringLiteral("COM1 との接続が切れました.");

} // namespace orbeltest
