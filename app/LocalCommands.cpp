#include "LocalCommands.h"

#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CommandLine.h"
#include "Line.h"
#include "LineConfig.h"
#include "LinePassword.h"
#include "LineProbe.h"
#include "LineSettings.h"
#include "PortInfo.h"
#include "PortName.h"
#include "SettingsPath.h"
#include "TerminalText.h"
#include "TvFinder.h"

namespace cli {

namespace {

constexpr char kNoPorts[] = "COM1 から COM%1 にデバイスがありません。アダプターを差し込むか、"
                            "ポートのフォルダにリンク comN を作ってください.";

// The network line's password, when a set asks for one: the one the panel would give, from this
// run's memory or the secret store. A terminal's search has no window to ask in: without one it
// says so.
std::function<std::optional<QString>(QString&)> StoredLinePassword(const QString& address,
                                                                   const QString& user) {
    return [address, user](QString& reason) {
        std::optional<QString> password = LinePassword::StoredNow(address, user, reason);
        if (!password) {
            reason = QStringLiteral("--find はパスワードを尋ねません: %1").arg(reason);
        }
        return password;
    };
}

} // namespace

int ListPorts(QTextStream& out) {
    const std::string notice = portname::numberNewAdaptersNotice();
    for (const portinfo::Description& d : portinfo::NamedPorts()) {
        // Adapter names and link targets come from devices and other users' hands.
        out << "COM" << d.portNo << ": " << EscapeControls(d.text) << '\n';
    }
    if (!notice.empty()) {
        out << EscapeControls(notice) << '\n';
    }
    out.flush();
    return kSuccess;
}

int FindTelevision(QTextStream& out, QTextStream& err, const QString& address) {
    const lineconfig::LineConfig settings = linesettings::ReadLineConfig(SettingsFilePath());
    std::vector<exchange::ProbeOutcome> outcomes;
    // The settings' own address is asked with their login name (ForAddress); an address given
    // here as well, when it is the same one.
    const auto askAddress = [&](const lineconfig::LineConfig& where) {
        const std::unique_ptr<TLine> line =
            lineconfig::MakeNetLine(where, StoredLinePassword(settings.addressText, settings.user));
        outcomes.push_back(exchange::ProbeLine(*line, where.timeout));
    };
    if (!address.isEmpty()) {
        const lineconfig::LineConfig given = lineconfig::ForAddress(settings, address);
        if (!given.address) {
            err << ProgramName() << ": " << given.addressError << Qt::endl;
            return kUnreachable;
        }
        askAddress(given);
    } else {
        portname::numberNewAdapters();
        const std::vector<int> ports = exchange::PortsToAsk();
        if (ports.empty() && !settings.address) {
            err << ProgramName() << ": " << QString::fromUtf8(kNoPorts).arg(portname::kHighestPort)
                << Qt::endl;
            return kRefused;
        }
        if (!ports.empty()) {
            outcomes = exchange::FindTelevision(ports, settings.timeout);
        }
        if (settings.address) {
            askAddress(settings);
        }
    }
    // The port found first: the lowest number where a television answered.
    const auto found = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& o) {
        return o.result == exchange::ProbeResult::Television;
    });
    if (found != outcomes.end()) {
        std::rotate(outcomes.begin(), found, found + 1);
    }
    for (const exchange::ProbeOutcome& outcome : outcomes) {
        out << exchange::OutcomeLine(outcome, true) << '\n';
    }
    if (found == outcomes.end()) {
        out << exchange::NoneAnsweredText(outcomes) << '\n';
    }
    out.flush();
    return found != outcomes.end() ? kSuccess : kRefused;
}

} // namespace cli
