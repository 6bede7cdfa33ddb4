#pragma once
// The device-control block: the line settings as one record with the fields and the flag word of
// the Windows DCB, so that the setters change it field by field and apply it whole. applyDcb
// turns it into termios; what termios cannot express makes the apply fail.

#include <termios.h>

#include <cstdint>

#include "CommTypes.h"

class SysIo;

namespace dcb {
// The flag word, bit by bit.
constexpr std::uint32_t fBinary = 0x0001;
constexpr std::uint32_t fParity = 0x0002;
constexpr std::uint32_t fOutxCtsFlow = 0x0004;
constexpr std::uint32_t fOutxDsrFlow = 0x0008;
constexpr std::uint32_t fDtrControlMask = 0x0030;
constexpr std::uint32_t fDsrSensitivity = 0x0040;
constexpr std::uint32_t fTXContinueOnXoff = 0x0080;
constexpr std::uint32_t fOutX = 0x0100;
constexpr std::uint32_t fInX = 0x0200;
constexpr std::uint32_t fErrorChar = 0x0400;
constexpr std::uint32_t fNull = 0x0800;
constexpr std::uint32_t fRtsControlMask = 0x3000;
constexpr std::uint32_t fAbortOnError = 0x4000;

// Values of the two-bit DTR and RTS control fields.
constexpr std::uint32_t kControlDisable = 0;
constexpr std::uint32_t kControlEnable = 1;
constexpr std::uint32_t kControlHandshake = 2;
constexpr std::uint32_t kRtsControlToggle = 3;

constexpr std::uint32_t dtrControl(std::uint32_t flags) {
    return (flags & fDtrControlMask) >> 4;
}
constexpr std::uint32_t rtsControl(std::uint32_t flags) {
    return (flags & fRtsControlMask) >> 12;
}
// The flag word's bits for a DTR or RTS control value.
constexpr std::uint32_t dtrControlBits(std::uint32_t value) {
    return (value << 4) & fDtrControlMask;
}
constexpr std::uint32_t rtsControlBits(std::uint32_t value) {
    return (value << 12) & fRtsControlMask;
}

constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2;
constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

// Modem status bits as the component reports them.
constexpr unsigned kCtsOn = 0x10, kDsrOn = 0x20, kRingOn = 0x40, kRlsdOn = 0x80;
} // namespace dcb

struct Dcb {
    std::uint32_t DCBlength = sizeof(Dcb);
    std::uint32_t BaudRate = 9600;
    std::uint32_t Flags = dcb::fBinary;
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = dcb::kNoParity;
    std::uint8_t StopBits = dcb::kOneStopBit;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;
};

// The whole flag word for a handshake mode; any value outside the enumeration counts as cfcNone.
std::uint32_t flowCtrlFlags(TCommFlowCtrls mode);

// The XON and XOFF limits for an input queue of that size.
std::uint16_t xonXoffLimit(int bufLenReceive);

// One character's time on the line in milliseconds, rounded up. Rates below 10 are refused by
// the component; here they count as 10 so that nothing divides by zero.
int charTime(int bitRate);

// The termios speed constant of a standard rate; false for any other rate.
bool standardSpeed(std::uint32_t rate, speed_t& speed);

// Fills t from the block: raw mode with breaks and bad characters dropped by the driver, the
// receiver on, modem control lines ignored. False for what termios cannot express: 1.5 stop
// bits, DTR/DSR handshake, DSR sensitivity, RTS toggling, error-character replacement, null
// stripping, a parity or byte size outside the known ones. customRate is set when the rate
// is not a standard one and has to go through the arbitrary-rate interface.
bool dcbToTermios(const Dcb& block, termios& t, bool& customRate);

// Reads the driver's settings into the block (the flag word as far as termios tells it); the
// XON/XOFF limits are left alone.
void termiosToDcb(const termios& t, Dcb& block);

// Applies the whole block to the open port, checks that the driver took the line format and
// sets DTR and RTS as their control fields say. False when anything was refused; *error (when
// given) is then the errno of the call that failed, or 0 when no call failed: termios cannot
// express the block, or the driver took the call but not the whole setting.
bool applyDcb(SysIo& io, int fd, const Dcb& block, int* error = nullptr);

// The driver's whole line settings (the arbitrary-rate record included) and its DTR and RTS, as
// they were before an apply, so that a refused apply can be undone: drivers take part of a
// request and refuse the rest, which would leave a line matching neither setting.
struct LineState {
    alignas(8) unsigned char termios2[64] = {};
    bool termiosSaved = false;
    int modemLines = 0;
    bool modemSaved = false;
};
bool saveLineState(SysIo& io, int fd, LineState& state);
void restoreLineState(SysIo& io, int fd, const LineState& state);

// TIOCM_* bits to the component's modem status bits.
unsigned modemStatus(int tiocm);

// True for the errno of a modem-line, counter or break call on a driver without that feature.
bool notSupported(int error);
