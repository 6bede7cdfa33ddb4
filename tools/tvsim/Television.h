#pragma once
// The television's side of the protocol without any I/O: cutting the byte stream into frames,
// answering a frame from the set's state, and the shapes of the faulty replies. The simulator
// feeds these from its I/O thread; nothing here is thread-safe on its own.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tvsim {

struct State {
    int power = 1;   // 0 standby, 1 on
    int volume = 20; // 0..60
    int input = 0;   // 0 the tuner ("ITVD"), 1..7 the external inputs ("IAVD")
    bool mute = false;
    std::string band;    // the code of the last channel command: "CAIR", "CTBD", "CBSD", "CCSD"
    std::string channel; // its parameter, as sent
    int offTimer = 0;    // 0..5, the last "OFTM" step
};

constexpr std::size_t kFrameSize = 9;
constexpr char kCr = '\r';

// Cuts received bytes into frames. A frame is what comes before a CR, and it must be exactly
// the eight bytes of code and parameter; anything else ending in a CR is junk (one ERR, like a
// set that failed to parse a line). Bytes keep accumulating until a CR, but a line that grows
// past kMaxLine without one is line noise or a runaway sender: it is reported as junk once, and
// everything up to the next CR is dropped, so memory stays bounded and the next clean frame is
// understood again.
class FrameReader {
public:
    static constexpr std::size_t kMaxLine = 64;

    struct Item {
        bool frame;        // true: a 9-byte frame (CR included); false: junk
        std::string bytes; // as received; junk ends in CR unless it was cut at kMaxLine
    };

    std::vector<Item> feed(std::string_view bytes);
    std::size_t pending() const { return line_.size(); }

private:
    std::string line_;
    bool discarding_ = false;
};

// Answers one well-formed frame and keeps the set's state. Replies are "OK\r", "ERR\r", the
// power state "0\r"/"1\r" or the volume in one or two digits and a CR.
class Television {
public:
    explicit Television(State initial = {}) : state_(std::move(initial)) {}

    std::string answer(std::string_view frame);
    static std::string refuse() { return "ERR\r"; }

    const State& state() const { return state_; }
    State& state() { return state_; }

private:
    State state_;
};

// A reply stretched to `length` bytes (more than a reply may hold): its text, '#' filler and a
// final CR, so that it still looks like a reply that went on too long.
std::string overlongReply(std::string_view reply, int length);

// One to four bytes that no reply form contains: controls other than CR, and bytes of the upper
// half, never a letter, a digit or a CR.
std::string garbageReply(std::mt19937& rng);

// Bytes as a log shows them: printable ASCII as is, a backslash doubled, CR as \r, every other
// byte as \xHH.
std::string escapeBytes(std::string_view bytes);

} // namespace tvsim
