#pragma once
// The client's calls to the running program's session-bus remote.

class QDBusMessage;
class QString;
class QTextStream;

namespace cli {

struct Request;

// Connects, makes the request's call (--send, --press, --volume, --show, --status, --monitor),
// prints the reply to `out` and any error in one line to `err`; returns the exit code.
int CallProgram(const Request& request, QTextStream& out, QTextStream& err);
// The line standard error gets for a bus error.
QString ErrorLine(const QDBusMessage& reply);

} // namespace cli
