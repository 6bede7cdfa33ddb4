#pragma once
// The user's own session bus, found the way a scheduled job or an SSH session can find it, and
// the names under which the running program offers its remote there. Never the system bus.

#include <QDBusConnection>
#include <QString>

#include "ProgramInfo.h"

namespace bus {

inline constexpr char kService[] = ORBEL_APP_ID;
inline constexpr char kPath[] = "/org/orbel/Controler";
inline constexpr char kInterface[] = "org.orbel.Controler";
// Errors of our own interface.
inline constexpr char kErrorClosing[] = "org.orbel.Controler.Error.Closing";
// Its message (UTF-8).
inline constexpr char kClosingText[] = "ORBEL Controler は終了するところです";
// What the client says when no program owns the name (UTF-8).
inline constexpr char kNotRunningText[] = "ORBEL Controler が起動していません";
// A key's handler failed; the message is the error's text.
inline constexpr char kErrorKeyFailed[] = "org.orbel.Controler.Error.KeyFailed";
// What Press replies when the key filled the manual panel instead of sending (UTF-8).
inline constexpr char kManualPanelFilled[] = "手動パネルに入力しました.";

// DBUS_SESSION_BUS_ADDRESS when it is set; otherwise the socket "bus" in the user's runtime
// folder (XDG_RUNTIME_DIR, or /run/user/<uid> when that is unset too, as under cron) when it is
// a socket owned by this user. Empty when there is neither. Never starts a bus.
QString SessionBusAddress();

// The folder's socket as a D-Bus address, the path escaped as addresses require.
QString UnixSocketAddress(const QString& path);

// Connects to the session bus under the connection name `name`; on failure the connection is
// not connected and `error` says why in one line.
QDBusConnection ConnectSessionBus(const QString& name, QString* error);

} // namespace bus
