#pragma once
// A network line's address as the user types it: HOST:PORT or socket://HOST:PORT for raw TCP,
// rfc2217://HOST:PORT for telnet with the COM-PORT option. An IPv6 address stands in brackets
// ([::1]:3001), since its own colons would hide the port. Plain functions, no sockets.

#include <QString>

#include <cstdint>
#include <optional>

namespace lineaddress {

enum class Protocol { Raw, Rfc2217 };

struct LineAddress {
    Protocol protocol = Protocol::Raw;
    QString host; // a name or an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;

    // The address written back in its usual form: the scheme only for RFC 2217, brackets round
    // an IPv6 host.
    QString Text() const;
    bool operator==(const LineAddress&) const = default;
};

struct Parsed {
    std::optional<LineAddress> address;
    // Why the text is no address, and how to write one; empty when it parsed.
    QString error;
};

// Leading and trailing blanks are ignored; the schemes' case too.
Parsed ParseLineAddress(const QString& text);

} // namespace lineaddress
