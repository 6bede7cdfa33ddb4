#pragma once
// The line's configuration (link/LineConfig) as the settings file holds it, and as the port tab
// of the settings dialog holds it before OK: the one reader of the communication keys' line.

#include <QString>

#include "LineConfig.h"

class TIniFile;

namespace linesettings {

// An address names the network line; none, or blanks alone, the COM port, as in every file of
// an earlier version.
bool NamesNetwork(const QString& address);

// The port tab's values: the COM number, the chosen line with its address and login name, and
// the time-out's choice, whose milliseconds the exchange's table gives.
lineconfig::LineConfig LineConfigFrom(bool network, int portNumber, const QString& address,
                                      const QString& user, int timeOutChoice);

// A missing file, or key, gives the default.
lineconfig::LineConfig ReadLineConfig(const TIniFile& ini);
lineconfig::LineConfig ReadLineConfig(const QString& path);

} // namespace linesettings
