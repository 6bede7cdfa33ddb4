#pragma once
// The line the settings name, as one value: COMn, or a network address with its login name, and
// the time-out a reply, a connection and each step of a login are given. The settings file is
// read into it in one place (settings/LineSettings), and a network line is made from it here
// alone, so that the panel, the dialog's search and --find follow the same rules.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "LineAddress.h"

class TLine;

class TNetLine;

namespace lineconfig {

struct LineConfig {
    bool network = false; // else the COM port
    int portNumber = 1;   // COMn, as read: its open says why a number names no port
    // The address as the settings hold it, without blanks at either end; empty for the COM port.
    QString addressText;
    // addressText parsed, once; for the network line only.
    std::optional<lineaddress::LineAddress> address;
    // Why addressText is no address, and how to write one; empty when it is, or for the COM port.
    QString addressError;
    QString user; // the login name; empty for a set that asks for none
    std::chrono::milliseconds timeout{3000};
};

// The network line is chosen, or the COM port; an address chosen is parsed whatever it holds,
// so that an empty one is an error, and the COM port keeps no address.
LineConfig MakeLineConfig(bool network, int portNumber, const QString& address, const QString& user,
                          std::chrono::milliseconds timeout);

// Whether a line made from `b` is the one made from `a`, and may stay open: only the time-out
// differs, or the port number behind a network address.
bool SameLine(const LineConfig& a, const LineConfig& b);

// Another address asked with the settings' time-out: the settings' login name goes only to their
// own address (however it is written), never to a host they do not name.
LineConfig ForAddress(const LineConfig& settings, const QString& address);

// Asked when the set asks for the password: TNetLine::Password.
using PasswordAsk = std::function<std::optional<QString>(QString& reason)>;

// The network line set to the configuration's address, login name and time-out, for its next
// open; an address that does not parse makes every open fail with the parser's reason.
void Configure(TNetLine& line, const LineConfig& config);
// A network line of its own (the search's), made on the thread that will ask it.
std::unique_ptr<TLine> MakeNetLine(const LineConfig& config, PasswordAsk password);

} // namespace lineconfig
