/*
 * Gathers the settings of a line into one value and sets up network lines from it. The address is
 * parsed once, in MakeLineConfig, and Configure hands on the result.
 */
#include "LineConfig.h"

#include <utility>

#include "NetLine.h"

namespace lineconfig {

LineConfig MakeLineConfig(bool network, int portNumber, const QString& address, const QString& user,
                          std::chrono::milliseconds timeout) {
    LineConfig config;
    config.network = network;
    config.portNumber = portNumber;
    config.user = user;
    config.timeout = timeout;
    if (network) {
        config.addressText = address.trimmed();
        lineaddress::Parsed parsed = lineaddress::ParseLineAddress(config.addressText);
        config.address = std::move(parsed.address);
        config.addressError = std::move(parsed.error);
    }
    return config;
}

bool SameLine(const LineConfig& a, const LineConfig& b) {
    // The login name counts for the COM port too, as the dialog writes it whichever line is
    // chosen.
    return a.network == b.network && a.addressText == b.addressText && a.user == b.user &&
           (a.network || a.portNumber == b.portNumber);
}

LineConfig ForAddress(const LineConfig& settings, const QString& address) {
    LineConfig asked =
        MakeLineConfig(true, settings.portNumber, address, QString(), settings.timeout);
    if (asked.address && settings.network && settings.address == asked.address) {
        asked.user = settings.user;
    }
    return asked;
}

void Configure(TNetLine& line, const LineConfig& config) {
    // Text that did not parse is handed over as it is, so that the line can name it and give the
    // reason at its open.
    if (config.address) {
        line.SetAddress(*config.address);
    } else {
        line.SetAddress(config.addressText);
    }
    line.SetUser(config.user);
    line.SetConnectTimeout(config.timeout);
}

std::unique_ptr<TLine> MakeNetLine(const LineConfig& config, PasswordAsk password) {
    auto line = std::make_unique<TNetLine>();
    Configure(*line, config);
    line->Password = std::move(password);
    return line;
}

} // namespace lineconfig
