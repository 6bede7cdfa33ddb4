/*
 * Converts between the Dcb record and termios in both directions, and puts a record into force on
 * an open port. applyDcb is the main path: it reads the driver's termios, has dcbToTermios
 * overwrite the parts the record decides, writes the result, reads it back to compare, then sets
 * an arbitrary rate if needed and finally DTR and RTS. An apply can fail halfway, so saveLineState
 * has to run before it for restoreLineState to undo it. The functions keep no state between calls;
 * both directions of the rate conversion share one constant table.
 */
#include "Dcb.h"

#include <sys/ioctl.h>

#include <cerrno>

#include "CustomRate.h"
#include "SysIo.h"

// Builds the word from nothing, so no handshake bit of an earlier mode survives. cfcRtsCts, for
// example, gives 0x0003 for the base, 0x0004 for CTS, 0x0010 for DTR on and 0x2000 for the RTS
// handshake: 0x2017.
std::uint32_t flowCtrlFlags(TCommFlowCtrls mode) {
    using namespace dcb;
    // Binary mode and parity checking in every mode; DTR on unless it is the handshake line.
    constexpr std::uint32_t kBase = fBinary | fParity;
    switch (mode) {
    case cfcRtsCts:
        return kBase | fOutxCtsFlow | dtrControlBits(kControlEnable) |
               rtsControlBits(kControlHandshake);
    // dcbToTermios refuses this word, so applying it fails with error 0 before the port is
    // touched.
    case cfcDtrDsr:
        return kBase | fOutxDsrFlow | dtrControlBits(kControlHandshake) |
               rtsControlBits(kControlEnable);
    case cfcXonXoff:
        return kBase | fOutX | fInX | dtrControlBits(kControlEnable) |
               rtsControlBits(kControlEnable);
    case cfcHalfHigh:
        // RTS rests low; the transmit worker raises it for each burst.
        return kBase | dtrControlBits(kControlEnable) | rtsControlBits(kControlDisable);
    default:
        return kBase | dtrControlBits(kControlEnable) | rtsControlBits(kControlEnable);
    }
}

// A quarter of the queue, rounded down: 2048 gives 512. The result fits its 16 bits for sizes up
// to 262143.
std::uint16_t xonXoffLimit(int bufLenReceive) {
    return static_cast<std::uint16_t>(bufLenReceive / 4);
}

// Counts ten bits to a character. 9600 gives 960 characters a second, 1000 / 960 = 1, plus 1 makes
// 2 ms; 115200 gives 0 + 1 = 1 ms, so the result is never zero.
int charTime(int bitRate) {
    const int charsPerSecond = bitRate < 10 ? 1 : bitRate / 10;
    return 1000 / charsPerSecond + 1;
}

namespace {
struct RateEntry {
    std::uint32_t rate;
    speed_t speed;
};
// Searched by rate in standardSpeed and by constant in termiosToDcb, so a rate added here works
// both ways.
constexpr RateEntry kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};
} // namespace

bool standardSpeed(std::uint32_t rate, speed_t& speed) {
    for (const auto& entry : kRates) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Changes t in place, so t must already hold the driver's current settings: whatever is not named
// here is passed back as it was. Every refusal comes before the first write, which leaves t and
// customRate untouched on false.
bool dcbToTermios(const Dcb& block, termios& t, bool& customRate) {
    using namespace dcb;
    const std::uint32_t flags = block.Flags;
    if (flags & (fOutxDsrFlow | fDsrSensitivity | fErrorChar | fNull)) {
        return false;
    }
    if (dtrControl(flags) == kControlHandshake || dtrControl(flags) > kControlHandshake ||
        rtsControl(flags) == kRtsControlToggle) {
        return false;
    }

    tcflag_t size = 0;
    switch (block.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    tcflag_t parity = 0;
    switch (block.Parity) {
    case kNoParity:
        break;
    case kOddParity:
        parity = PARENB | PARODD;
        break;
    case kEvenParity:
        parity = PARENB;
        break;
    default:
        return false;
    }
    tcflag_t stop = 0;
    switch (block.StopBits) {
    case kOneStopBit:
        break;
    case kTwoStopBits:
        stop = CSTOPB;
        break;
    default:
        return false;
    }

    // Raw bytes both ways. IGNBRK and IGNPAR keep break and error markers out of the data: breaks
    // and line errors are taken from the driver's counters instead.
    t.c_iflag &= ~(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK |
                   IUCLC | IMAXBEL);
    t.c_iflag |= IGNBRK | IGNPAR;
    // flowCtrlFlags sets fParity in every mode, so the flag alone must not turn checking on for a
    // line without parity.
    if (parity && (flags & fParity)) {
        t.c_iflag |= INPCK;
    }
    if (flags & fOutX) {
        t.c_iflag |= IXON;
    }
    if (flags & fInX) {
        t.c_iflag |= IXOFF;
    }
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // CMSPAR has to go too: left set, it would turn odd or even parity into mark or space.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= size | parity | stop | CLOCAL | CREAD;
    // termios has a single bit for both directions, so either half of the handshake asked for
    // switches on both.
    if ((flags & fOutxCtsFlow) || rtsControl(flags) == kControlHandshake) {
        t.c_cflag |= CRTSCTS;
    }
    // VMIN 1: a non-blocking read with nothing waiting fails with EAGAIN; a read of 0 then only
    // ever means a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = static_cast<cc_t>(block.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(block.XoffChar);

    speed_t speed{};
    // For a non-standard rate t keeps the speed it came with; the caller must set the real one
    // afterwards.
    customRate = !standardSpeed(block.BaudRate, speed);
    if (!customRate) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    return true;
}

// A speed missing from the table leaves BaudRate as the caller had it.
void termiosToDcb(const termios& t, Dcb& block) {
    const speed_t speed = cfgetospeed(&t);
    for (const auto& entry : kRates) {
        if (entry.speed == speed) {
            block.BaudRate = entry.rate;
        }
    }
    switch (t.c_cflag & CSIZE) {
    case CS5:
        block.ByteSize = 5;
        break;
    case CS6:
        block.ByteSize = 6;
        break;
    case CS7:
        block.ByteSize = 7;
        break;
    default:
        block.ByteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB)) {
        block.Parity = dcb::kNoParity;
    } else {
        block.Parity = (t.c_cflag & PARODD) ? dcb::kOddParity : dcb::kEvenParity;
    }
    block.StopBits = (t.c_cflag & CSTOPB) ? dcb::kTwoStopBits : dcb::kOneStopBit;
    // The handshake the driver has now, in the flag word's terms.
    using namespace dcb;
    // The word is rebuilt whole. termios does not tell the state of DTR, so it is entered as
    // enabled.
    block.Flags = fBinary | dtrControlBits(kControlEnable);
    if (t.c_iflag & INPCK) {
        block.Flags |= fParity;
    }
    if (t.c_cflag & CRTSCTS) {
        block.Flags |= fOutxCtsFlow | rtsControlBits(kControlHandshake);
    } else {
        block.Flags |= rtsControlBits(kControlEnable);
    }
    if (t.c_iflag & IXON) {
        block.Flags |= fOutX;
    }
    if (t.c_iflag & IXOFF) {
        block.Flags |= fInX;
    }
    block.XonChar = static_cast<char>(t.c_cc[VSTART]);
    block.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    block.EofChar = static_cast<char>(t.c_cc[VEOF]);
}

bool notSupported(int error) {
    return error == EINVAL || error == ENOTTY;
}

namespace {
// Changes the one line and leaves the others alone. A driver without modem lines counts as
// success; on false, errno is still that of the ioctl, and applyDcb reads it.
bool setLine(SysIo& io, int fd, int line, bool on) {
    int bits = line;
    if (retryIoctl(io, fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) {
        return true;
    }
    return notSupported(errno);
}
} // namespace

bool applyDcb(SysIo& io, int fd, const Dcb& block, int* error) {
    const auto refused = [error](int cause) {
        if (error) {
            *error = cause;
        }
        return false;
    };
    termios t{};
    if (io.tcgetattr(fd, &t) != 0) {
        return refused(errno);
    }
    bool customRate = false;
    if (!dcbToTermios(block, t, customRate)) {
        return refused(0);
    }
    int r;
    do {
        r = io.tcsetattr(fd, TCSANOW, &t);
    } while (r == -1 && errno == EINTR);
    if (r != 0) {
        return refused(errno);
    }
    // tcsetattr succeeds when any part was taken: compare what the driver kept.
    termios got{};
    if (io.tcgetattr(fd, &got) != 0) {
        return refused(errno);
    }
    // Only bits the record decides are compared. A driver that silently drops CRTSCTS, for
    // example, is caught here and reported as error 0.
    constexpr tcflag_t kCflags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    constexpr tcflag_t kIflags = IXON | IXOFF | INPCK;
    if ((got.c_cflag & kCflags) != (t.c_cflag & kCflags) ||
        (got.c_iflag & kIflags) != (t.c_iflag & kIflags)) {
        return refused(0);
    }
    // Must follow tcsetattr: setCustomRate rereads the driver's settings and replaces only the
    // rate, so the new format has to be in place already.
    if (customRate) {
        int rateError = 0;
        if (!setCustomRate(io, fd, block.BaudRate, &rateError)) {
            return refused(rateError);
        }
    } else if (cfgetospeed(&got) != cfgetospeed(&t)) {
        return refused(0);
    }

    using namespace dcb;
    if (!setLine(io, fd, TIOCM_DTR, dtrControl(block.Flags) == kControlEnable)) {
        return refused(errno);
    }
    // Handshake also starts with RTS raised; only kControlDisable, as in cfcHalfHigh, lowers it.
    if (!setLine(io, fd, TIOCM_RTS, rtsControl(block.Flags) != kControlDisable)) {
        return refused(errno);
    }
    return true;
}

// Success depends on termios alone, since some drivers have no modem lines to read; modemSaved
// records that part separately.
bool saveLineState(SysIo& io, int fd, LineState& state) {
    state.termiosSaved = saveTermios2(io, fd, state.termios2, sizeof state.termios2);
    state.modemSaved = retryIoctl(io, fd, TIOCMGET, &state.modemLines) == 0;
    return state.termiosSaved;
}

void restoreLineState(SysIo& io, int fd, const LineState& state) {
    // Best effort: the caller reports the refusal that brought it here either way.
    if (state.termiosSaved) {
        restoreTermios2(io, fd, state.termios2, sizeof state.termios2);
    }
    if (state.modemSaved) {
        setLine(io, fd, TIOCM_DTR, (state.modemLines & TIOCM_DTR) != 0);
        setLine(io, fd, TIOCM_RTS, (state.modemLines & TIOCM_RTS) != 0);
    }
}

// Bits without a counterpart, such as DTR and RTS, are dropped. CTS and carrier detect together
// give 0x10 | 0x80 = 0x90.
unsigned modemStatus(int tiocm) {
    unsigned status = 0;
    if (tiocm & TIOCM_CTS) {
        status |= dcb::kCtsOn;
    }
    if (tiocm & TIOCM_DSR) {
        status |= dcb::kDsrOn;
    }
    if (tiocm & TIOCM_RI) {
        status |= dcb::kRingOn;
    }
    if (tiocm & TIOCM_CD) {
        status |= dcb::kRlsdOn;
    }
    return status;
}
