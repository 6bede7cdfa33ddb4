#pragma once
// The serial component's value types and its exception.

#include <cstdint>
#include <string>
#include <utility>

#include "Exception.h"
#include "LineFailure.h"

// Whose a failure of the component is.
enum class TCommErrorCause : std::uint8_t {
    Caller,      // a call the component's state or the value given does not allow
    System,      // a call of the operating system failed (Errno says which way)
    Unsupported, // a setting the line cannot have: termios cannot say it or the driver refused
};

// What() is the text the user is shown, Detail() the reason under it; the cause and the errno
// are for diagnostics.
class ECommError : public Exception {
public:
    ECommError(std::string message, TCommErrorCause cause, int error = 0, std::string detail = {},
               TLineFailure kind = TLineFailure::System)
        : Exception(std::move(message), std::move(detail)), cause_(cause), errno_(error),
          kind_(kind) {}
    TCommErrorCause Cause() const noexcept { return cause_; }
    // The errno of the system call that failed; 0 when none did.
    int Errno() const noexcept { return errno_; }
    // What the user's line made of it: the line watch and the texts go by this.
    TLineFailure Kind() const noexcept { return kind_; }

private:
    TCommErrorCause cause_;
    int errno_;
    TLineFailure kind_;
};

// The texts of a line that does not open, whichever line it is.
inline constexpr const char* kLineCannotOpen = "ポートをオープンできませんでした";
inline constexpr const char* kLineAlreadyOpen = "ポートは、すでにオープンされています";

enum TCommParityBits : std::uint8_t { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits : std::uint8_t { csb1, csb1p5, csb2 };
enum TCommFlowCtrls : std::uint8_t {
    cfcRtsCts,
    cfcDtrDsr,
    cfcXonXoff,
    cfcHalfHigh,
    cfcHalfLow,
    cfcNone
};

// The television's line, wherever it is set: the serial component (TSerialLine, and so the
// search's probe line) and a serial server's far port (RFC 2217, Telnet).
namespace tvline {
constexpr int kBitRate = 9600;
constexpr int kDataBits = 8;
constexpr TCommParityBits kParity = cpbNone;
constexpr TCommStopBits kStopBits = csb1;
constexpr TCommFlowCtrls kFlowCtrl = cfcNone;
} // namespace tvline
