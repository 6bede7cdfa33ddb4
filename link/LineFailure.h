#pragma once
// Why a line failed to open or was lost, as a kind beside the text the user reads: the line
// watch retries only the transient kinds, and what the user is told to do follows the kind.

#include <cstdint>

enum class TLineFailure : std::uint8_t {
    None,           // no failure: the line is open, or was never tried
    Lost,           // the far end or the device went away after it had opened
    NotThere,       // nothing behind the name: no device for COMn, nobody listening
    Busy,           // in use by someone else: another program holds the port, a one-client server
    BadAddress,     // the setting cannot name a line: fix it on the settings tab
    TimedOut,       // no answer within the time-out
    RefusedLogin,   // the far end refused the user name or password
    RefusedOption,  // the far end refused a setting the line needs (RFC 2217's COM-PORT option)
    NotATelevision, // something answers that speaks another protocol (a telnet server)
    Overrun,        // the far end sent more than any answer may hold, or read nothing we sent
    System,         // a call of the operating system failed in a way none of the above says
};

// A kind that may pass by itself, so that trying again without the user is right. A refusal
// must not be tried again until the user acts: servers lock an account after a few failures.
constexpr bool IsTransient(TLineFailure kind) noexcept {
    switch (kind) {
    case TLineFailure::Lost:
    case TLineFailure::NotThere:
    case TLineFailure::Busy:
    case TLineFailure::TimedOut:
    case TLineFailure::System:
        return true;
    case TLineFailure::None:
    case TLineFailure::BadAddress:
    case TLineFailure::RefusedLogin:
    case TLineFailure::RefusedOption:
    case TLineFailure::NotATelevision:
    case TLineFailure::Overrun:
        return false;
    }
    return true;
}
