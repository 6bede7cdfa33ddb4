#pragma once
// The simulator's end of a network line, as a set's LAN control port or a serial server offers
// it: a TCP listener on a loopback address and the one connection it serves at a time. While a
// connection is open the listener is not polled, so a second client's connect completes in the
// kernel's backlog and it waits there, unanswered, until the first has gone.
// One thread at a time, like PtyLink.

#include <string>
#include <string_view>

#include "PtyLink.h"

namespace tvsim {

struct ListenAddress {
    std::string host; // numeric: "127.0.0.1", "::1"
    bool ipv6 = false;
    int port = 0; // 0: the kernel picks a free one
};

// "HOST:PORT" with a loopback host: 127.x.x.x, "[::1]" or "localhost" (taken as 127.0.0.1), and
// a port 0 to 65535. Names are not resolved and other hosts refused: a simulated television has
// no business on the LAN. Throws std::invalid_argument saying what is wrong.
ListenAddress parseListenAddress(const std::string& text);

class NetLink {
public:
    // Binds and listens. Throws std::runtime_error (with the address and the reason) when it
    // cannot.
    explicit NetLink(const ListenAddress& address);
    ~NetLink() = default;
    NetLink(const NetLink&) = delete;
    NetLink& operator=(const NetLink&) = delete;

    // What a client connects to, with the port bound: "127.0.0.1:40123", "[::1]:40123".
    const std::string& address() const { return address_; }
    int port() const { return port_; }

    int listener() const { return listener_.get(); } // -1 once closed
    int connection() const { return conn_.get(); }   // -1 while none is open

    // Takes the client that waits, if one does (true). Never blocks.
    bool accept();
    // Closes the connection; the next client is taken.
    void drop() { conn_.reset(); }
    // Closes the connection and the listener: clients are refused from then on.
    void close();

private:
    Fd listener_;
    Fd conn_;
    std::string address_;
    int port_ = 0;
};

// The login a set may ask for on a new connection: it sends "login: ", takes a name ended by a
// CR, sends "Password: ", takes the password ended by a CR, and lets frames through when both
// match. An LF straight after a CR is dropped, so CR LF ends a line as well. No I/O here.
class LoginGate {
public:
    static constexpr std::string_view kLoginPrompt = "login: ";
    static constexpr std::string_view kPasswordPrompt = "Password: ";
    static constexpr std::string_view kRefusal = "Login incorrect\r\n";
    // Longer than any name or password a set takes; a line past this is refused at once.
    static constexpr std::size_t kMaxLine = 64;

    LoginGate(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}

    struct Step {
        std::string reply;   // to send now: the password prompt or the refusal
        bool passed = false; // the login is through; `rest` are the bytes after it
        bool refused = false;
        std::string rest;
        // Passed on a CR that ended the read: an LF may still come and is not part of a frame.
        bool lfMayFollow = false;
    };
    Step feed(std::string_view bytes);

private:
    std::string user_;
    std::string password_;
    std::string line_;
    std::string name_; // as sent
    bool askingPassword_ = false;
    bool afterCr_ = false; // the last byte ended a line: an LF now belongs to it
};

} // namespace tvsim
