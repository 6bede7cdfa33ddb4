/*
 * Serves one client at a time on a loopback TCP port and checks a login without doing I/O itself.
 * parseListenAddress yields a numeric host that the NetLink constructor can bind without resolving
 * names; accept then fills the single connection slot, which must be emptied before another client
 * is taken. LoginGate is independent of the sockets: it is fed received bytes in pieces of any
 * size and returns what to send and whether the login is over.
 */
#include "NetLink.h"

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvsim {

ListenAddress parseListenAddress(const std::string& text) {
    // Always throws; the return type is there only so that callers can write "return bad(...)" in
    // a function returning a ListenAddress.
    auto bad = [&](const std::string& why) -> ListenAddress {
        throw std::invalid_argument("tvsim: --listen \"" + text + "\": " + why);
    };
    // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:80" splits
    // into "[::1]" and "80". Without brackets, "::1:80" leaves the host "::1", which the check
    // below refuses.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return bad("HOST:PORT expected");
    }
    ListenAddress a;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        a.ipv6 = true;
    } else if (host.find(':') != std::string::npos) {
        return bad("an IPv6 address stands in brackets: [::1]:PORT");
    }
    if (host == "localhost" && !a.ipv6) {
        host = "127.0.0.1";
    }
    int value = -1;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
        value > 65535) {
        return bad("the port is a number from 0 to 65535");
    }
    a.port = value;
    if (a.ipv6) {
        in6_addr v6{};
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1 || !IN6_IS_ADDR_LOOPBACK(&v6)) {
            return bad("only the loopback address [::1] is served");
        }
    } else {
        in_addr v4{};
        if (::inet_pton(AF_INET, host.c_str(), &v4) != 1 || (ntohl(v4.s_addr) >> 24) != 127) {
            return bad("only a loopback address (127.0.0.1, [::1], localhost) is served");
        }
    }
    a.host = host;
    return a;
}

NetLink::NetLink(const ListenAddress& address) {
    const std::string shown = (address.ipv6 ? "[" + address.host + "]" : address.host) + ":" +
                              std::to_string(address.port);
    listener_.reset(
        ::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener_) {
        fail("cannot make a socket for " + shown, errno);
    }
    // A simulator started again on the port of one just stopped must not meet TIME_WAIT.
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_storage ss{};
    socklen_t len = 0;
    if (address.ipv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<std::uint16_t>(address.port));
        ::inet_pton(AF_INET6, address.host.c_str(), &sa->sin6_addr);
        len = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<std::uint16_t>(address.port));
        ::inet_pton(AF_INET, address.host.c_str(), &sa->sin_addr);
        len = sizeof *sa;
    }
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        fail("cannot listen on " + shown, errno);
    }
    if (::listen(listener_.get(), 4) != 0) {
        fail("cannot listen on " + shown, errno);
    }
    // Asks the kernel for the port really bound, because with port 0 it is chosen only at bind.
    // port_ and address_ come from this answer, while the error texts above show the port
    // requested.
    len = sizeof ss;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        fail("cannot read the port bound for " + shown, errno);
    }
    port_ = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    address_ =
        (address.ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port_);
}

bool NetLink::accept() {
    // A held connection blocks the next accept until drop() empties the slot; accepting regardless
    // would make reset() close the current client.
    if (!listener_ || conn_) {
        return false;
    }
    int fd;
    do {
        fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false; // EAGAIN, or a client that gave up before we took it
    }
    conn_.reset(fd);
    int one = 1;
    // A reply is a few bytes: it goes out at once, as a set's does.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void NetLink::close() {
    conn_.reset();
    listener_.reset();
}

// Consumes bytes up to the end of the login or of the input, keeping a half-received line in
// members for the next call. A single read may hold everything: for user "tv" and password "pw",
// "tv\rpw\rX" returns the password prompt, passed, and "X" in rest.
LoginGate::Step LoginGate::feed(std::string_view bytes) {
    Step step;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // The flag outlives the call, so a CR LF split between two reads still counts as one line
        // end. An LF elsewhere is an ordinary character of the line.
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = false;
        if (c != '\r') {
            line_.push_back(c);
            // Checked per character, so a client that never sends CR cannot grow the line without
            // limit: 64 characters are kept, the 65th refuses.
            if (line_.size() > kMaxLine) {
                step.reply = kRefusal;
                step.refused = true;
                return step;
            }
            continue;
        }
        afterCr_ = true;
        if (!askingPassword_) {
            name_ = std::move(line_);
            // A moved-from string has an unspecified content, so it is cleared before the password
            // is collected in it.
            line_.clear();
            askingPassword_ = true;
            step.reply = kPasswordPrompt;
            continue;
        }
        // The name is compared only here, together with the password, so a wrong name gets the
        // same prompt and refusal as a wrong password.
        if (name_ == user_ && line_ == password_) {
            step.passed = true;
            std::string_view rest = bytes.substr(i + 1);
            if (!rest.empty() && rest.front() == '\n') {
                rest.remove_prefix(1);
            } else if (rest.empty()) {
                step.lfMayFollow = true;
            }
            step.rest = std::string(rest);
        } else {
            // Appended, since the prompt may already stand in reply when name and password came in
            // one read.
            step.reply += kRefusal;
            step.refused = true;
        }
        return step;
    }
    return step;
}

} // namespace tvsim
