/*
 * Turns the stored communication keys, or values already in hand, into a LineConfig. Both ways
 * meet in LineConfigFrom(), so the time-out choice becomes milliseconds in one place.
 */
#include "LineSettings.h"

#include "CommandExchange.h"
#include "IniFile.h"
#include "SettingsKeys.h"

namespace linesettings {

bool NamesNetwork(const QString& address) {
    return !address.trimmed().isEmpty();
}

lineconfig::LineConfig LineConfigFrom(bool network, int portNumber, const QString& address,
                                      const QString& user, int timeOutChoice) {
    return lineconfig::MakeLineConfig(
        network, portNumber, address, user,
        std::chrono::milliseconds{exchange::ReplyTimeoutFor(timeOutChoice)});
}

lineconfig::LineConfig ReadLineConfig(const TIniFile& ini) {
    using settingskeys::FindKey;
    using settingskeys::Place;
    // The key table supplies section, name and default together, so a missing entry falls back to
    // that key's own default.
    const auto text = [&ini](Place place) {
        const settingskeys::SettingKey& k = FindKey(place);
        return ini.ReadString(k.section, k.key, k.panelDefault);
    };
    const auto number = [&ini](Place place) {
        const settingskeys::SettingKey& k = FindKey(place);
        return ini.ReadInteger(k.section, k.key, k.numberDefault);
    };
    const QString address = text(Place::Address);
    // Blanks count only for the choice of line: "  " selects the COM port, while " host" selects
    // the network and is passed on untrimmed.
    return LineConfigFrom(NamesNetwork(address), number(Place::Port), address, text(Place::User),
                          number(Place::TimeOut));
}

lineconfig::LineConfig ReadLineConfig(const QString& path) {
    return ReadLineConfig(TIniFile(path));
}

} // namespace linesettings
