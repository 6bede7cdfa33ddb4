#pragma once
// The client's commands that need no running program and no bus: they run in this process.

#include <QString>

class QTextStream;

namespace cli {

// --ports: one line for each COM number with something behind it, and what it is. No bus, no
// display; returns kSuccess.
int ListPorts(QTextStream& out);
// --find: asks those ports, and the settings' network address if there is one, for the
// television, as the settings dialog's key does, with the settings file's time-out, and prints one
// line for each; the first names the line where a television answered. With `address`, asks that
// network address alone. kSuccess when one answered, kRefused when none did, kUnreachable on an
// error (no port to ask, an address that does not parse).
int FindTelevision(QTextStream& out, QTextStream& err, const QString& address = {});

} // namespace cli
