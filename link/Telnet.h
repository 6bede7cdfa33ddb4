#pragma once
// Telnet as a serial server speaks it for RFC 2217: the data with 0xFF doubled, the option
// negotiation answered, and the COM-PORT option's settings of the far port. Plain code, no
// socket: NetLine feeds it what arrives and sends what it returns.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <set>

namespace telnet {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;
// The COM-PORT commands this program sends; the server answers each with the command + 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerOffset = 100;
// A COM-PORT answer holds a few bytes, a server's signature a line: a subnegotiation longer than
// this is no answer, and would otherwise grow for as long as the server sends.
constexpr int kMaxSubnegotiation = 256;
// Answers given to one option before it is no longer answered: a server that flips an option
// for ever (DO, DONT, DO ...) must not get an answer for each flip.
constexpr int kMaxAnswersPerOption = 8;

// Data as it goes out: every 0xFF doubled.
QByteArray Escape(const QByteArray& data);

// What opens a session: the client will speak COM-PORT and binary both ways, and suppresses
// go-ahead (a serial line has no half-duplex turns).
QByteArray Offer();

// The far port's line as the television needs it: 9600 bit/s, 8 data bits, no parity, one stop
// bit, no flow control.
QByteArray LineSettings();

// Takes what arrives piece by piece: the data bytes with the telnet commands taken out, and the
// answers this client owes the server.
class Decoder {
public:
    struct Result {
        QByteArray data;
        QByteArray reply;
    };
    Result Feed(const QByteArray& bytes);

    // The server agreed to COM-PORT (DO) / refused it (DONT or WONT).
    bool ComPortAccepted() const { return comPortAccepted_; }
    bool ComPortRefused() const { return comPortRefused_; }
    // The server's answers to COM-PORT commands seen so far: their command codes (101 ...).
    const std::set<std::uint8_t>& ComPortAnswers() const { return answers_; }
    // A subnegotiation ran past kMaxSubnegotiation: the connection is no use any more.
    bool Overrun() const { return overrun_; }
    // Bytes held of the subnegotiation under way.
    int Pending() const { return static_cast<int>(sub_.size()); }

private:
    void Negotiate(std::uint8_t verb, std::uint8_t option, QByteArray& reply);
    void EndSubnegotiation();
    void Answer(QByteArray& reply, std::uint8_t verb, std::uint8_t option);
    void AfterIac(std::uint8_t b, QByteArray& data);

    enum class State { Data, Iac, Verb, Sub, SubIac };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    QByteArray sub_;
    // What this client said of each option, so that an answer is never answered again.
    std::set<std::uint8_t> willSent_{kComPort, kBinary, kSuppressGoAhead};
    std::set<std::uint8_t> doSent_{kBinary, kSuppressGoAhead};
    std::set<std::uint8_t> refusedMine_;
    std::set<std::uint8_t> refusedTheirs_;
    bool comPortAccepted_ = false;
    bool comPortRefused_ = false;
    std::set<std::uint8_t> answers_;
    bool overrun_ = false;
    std::array<std::uint8_t, 256> answered_{};
};

} // namespace telnet
