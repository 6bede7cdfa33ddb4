/*
 * Models the television itself, from received bytes to reply text, with no I/O. FrameReader cuts
 * the byte stream into lines ended by CR and marks those of the right length; Television::answer
 * takes one frame, changes state_ and returns the reply. The free functions after it build faulty
 * replies and make bytes printable.
 */
#include "Television.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tvsim {

// Keeps an unfinished line in line_ between calls, so a frame may arrive in any number of pieces.
// Each item carries its bytes and whether they form a line of exactly kFrameSize, CR included.
std::vector<FrameReader::Item> FrameReader::feed(std::string_view bytes) {
    std::vector<Item> items;
    for (char c : bytes) {
        if (c == kCr) {
            if (!discarding_) {
                line_.push_back(c);
                // Elements of a braced list are evaluated left to right, so the size is read
                // before the line is moved away.
                items.push_back({line_.size() == kFrameSize, std::move(line_)});
            }
            line_.clear();
            discarding_ = false;
            continue;
        }
        if (discarding_) {
            continue;
        }
        line_.push_back(c);
        // A line that reaches the limit is reported once, as bad and without a CR. What follows is
        // thrown away up to and including the next CR, so the tail of an overlong line is not
        // taken for a frame of its own.
        if (line_.size() >= kMaxLine) {
            items.push_back({false, std::move(line_)});
            line_.clear();
            discarding_ = true;
        }
    }
    return items;
}

namespace {

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A single digit in [lo, hi], or -1.
int digitIn(std::string_view s, int lo, int hi) {
    if (s.size() != 1 || !allDigits(s)) {
        return -1;
    }
    int v = s[0] - '0';
    return v >= lo && v <= hi ? v : -1;
}

// Codes in this list and the next get OK while the power is on, whatever their parameter, and
// change no state.
constexpr std::array<std::string_view, 6> kPlainCodes = {"AVMD", "WIDE", "ACSU",
                                                         "ACHA", "CHUP", "CHDW"};
constexpr std::array<std::string_view, 6> kFreeCodes = {"LINK", "IDEG", "CATV",
                                                        "INP4", "INP5", "INP6"};
constexpr std::array<std::string_view, 4> kBandCodes = {"CAIR", "CTBD", "CBSD", "CCSD"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view code) {
    return std::find(set.begin(), set.end(), code) != set.end();
}

} // namespace

// Splits a frame into a four-character code and a four-character parameter padded on the right
// with spaces. State is changed only after the parameter has been checked, so a refused frame
// leaves it as it was.
std::string Television::answer(std::string_view frame) {
    static const std::string ok = "OK\r";
    if (frame.size() != kFrameSize || frame.back() != kCr) {
        return refuse();
    }
    std::string_view code = frame.substr(0, 4);
    // Only trailing spaces go: "1   " becomes "1", but " 1  " keeps its leading space and fails
    // the digit checks.
    std::string_view param = trimRight(frame.substr(4, 4));

    if (code == "POWR") {
        if (param == "?") {
            return std::to_string(state_.power) + kCr;
        }
        int p = digitIn(param, 0, 1);
        if (p < 0) {
            return refuse();
        }
        state_.power = p;
        return ok;
    }
    if (code == "VOLM") {
        if (param == "?") {
            return std::to_string(state_.volume) + kCr;
        }
        // "00nn": always four digits, as the set documents its volume command.
        if (param.size() != 4 || !allDigits(param)) {
            return refuse();
        }
        int v = std::stoi(std::string(param));
        if (v > 60) {
            return refuse();
        }
        state_.volume = v;
        return ok;
    }

    bool known = code == "ITVD" || code == "IAVD" || code == "ITGD" || code == "OFTM" ||
                 code == "MUTE" || oneOf(kPlainCodes, code) || oneOf(kFreeCodes, code) ||
                 oneOf(kBandCodes, code);
    // POWR and VOLM have returned above, so they work with the power off; every other code is
    // refused until it is on.
    if (!known || state_.power == 0) {
        return refuse();
    }

    if (code == "ITVD") {
        state_.input = 0;
    } else if (code == "IAVD") {
        int n = digitIn(param, 1, 7);
        if (n < 0) {
            return refuse();
        }
        state_.input = n;
    } else if (code == "ITGD") {
        // Steps through 0 to 7 and wraps: from 7, (7 + 1) % 8 is 0, the input ITVD selects.
        state_.input = (state_.input + 1) % 8;
    } else if (code == "OFTM") {
        int n = digitIn(param, 0, 5);
        if (n < 0) {
            return refuse();
        }
        state_.offTimer = n;
    } else if (code == "MUTE") {
        state_.mute = !state_.mute;
    } else if (oneOf(kBandCodes, code)) {
        if (param.empty()) {
            return refuse();
        }
        state_.band = std::string(code);
        state_.channel = std::string(param);
    }
    return ok;
}

// Stretches or cuts the reply to exactly length bytes, keeping the CR last: "OK\r" at length 5
// becomes "OK##\r".
std::string overlongReply(std::string_view reply, int length) {
    std::string text(reply);
    if (!text.empty() && text.back() == kCr) {
        text.pop_back();
    }
    // At least 1, so that n - 1 cannot wrap around in unsigned arithmetic; a length of 0 or less
    // yields a lone CR.
    auto n = static_cast<std::size_t>(std::max(length, 1));
    if (text.size() > n - 1) {
        text.resize(n - 1);
    }
    text.append(n - 1 - text.size(), '#');
    text.push_back(kCr);
    return text;
}

std::string garbageReply(std::mt19937& rng) {
    // 0x01..0x1F without CR, and 0x80..0xFF.
    static constexpr auto pool = [] {
        // 0x01 to 0x1F is 31 values, less CR makes 30, and 0x80 to 0xFF adds 128. The array size
        // must match what the loops fill: too large would leave zero bytes in the pool, too small
        // would not compile.
        std::array<unsigned char, 30 + 128> p{};
        std::size_t i = 0;
        for (int b = 0x01; b <= 0x1F; ++b) {
            if (b != 0x0D) {
                p[i++] = static_cast<unsigned char>(b);
            }
        }
        for (int b = 0x80; b <= 0xFF; ++b) {
            p[i++] = static_cast<unsigned char>(b);
        }
        return p;
    }();
    std::uniform_int_distribution<int> len(1, 4);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::string out(static_cast<std::size_t>(len(rng)), '\0');
    for (char& c : out) {
        c = static_cast<char>(pool[pick(rng)]);
    }
    return out;
}

std::string escapeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Through unsigned char, since a negative char would be widened to int and print as
        // FFFFFF80 instead of 80.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            // Doubled, so that a real backslash cannot be mistaken for the start of an escape.
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace tvsim
