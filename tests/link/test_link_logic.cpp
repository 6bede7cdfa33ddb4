// The serial component's pure rules: flag words, limits, character time, the termios mapping,
// modem bits, and which COMn exist.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>

#include "Dcb.h"
#include "PortName.h"
#include "PtyEnd.h"
#include "TvSimFixture.h"

// Checks the rules that turn the component's settings into the driver's, on plain values and
// without opening a port. A flow control mode becomes a flag word, the word goes into a Dcb, and
// dcbToTermios maps that block onto a termios or refuses it; termiosToDcb goes the other way. The
// port name tests at the end do need the file system: they build links in a temporary
// configuration home and ask what stands behind them.
struct FlowRow {
    const char* name;
    TCommFlowCtrls mode;
    std::uint32_t flags;
};

class FlowCtrlFlags : public ::testing::TestWithParam<FlowRow> {};

TEST_P(FlowCtrlFlags, GivesTheFlagWordOfTheTable) {
    EXPECT_EQ(flowCtrlFlags(GetParam().mode), GetParam().flags);
}

// A mode outside the enumeration, here 9, falls back to the word of cfcNone, 0x1013.
INSTANTIATE_TEST_SUITE_P(
    Modes, FlowCtrlFlags,
    ::testing::Values(FlowRow{"RtsCts", cfcRtsCts, 0x2017}, FlowRow{"DtrDsr", cfcDtrDsr, 0x102B},
                      FlowRow{"XonXoff", cfcXonXoff, 0x1313},
                      FlowRow{"HalfHigh", cfcHalfHigh, 0x0013},
                      FlowRow{"HalfLow", cfcHalfLow, 0x1013}, FlowRow{"None", cfcNone, 0x1013},
                      FlowRow{"OutOfRange", static_cast<TCommFlowCtrls>(9), 0x1013}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XonXoffLimit, IsAQuarterOfTheInputQueue) {
    EXPECT_EQ(xonXoffLimit(100), 25);
    EXPECT_EQ(xonXoffLimit(2048), 512);
    // Whole-number division: 3 / 4 gives 0, so a very small queue has a limit of 0.
    EXPECT_EQ(xonXoffLimit(3), 0);
}

TEST(CharTime, IsOneCharacterRoundedUp) {
    EXPECT_EQ(charTime(9600), 2);
    EXPECT_EQ(charTime(300), 34);
    EXPECT_EQ(charTime(115200), 1);
    // Never reached through the component (it refuses such rates), but must not divide by 0.
    EXPECT_EQ(charTime(5), 1001);
}

// A Dcb as the component builds it for a mode, on top of the driver's 8N1 at 9600.
Dcb blockFor(TCommFlowCtrls mode) {
    Dcb block;
    block.Flags = flowCtrlFlags(mode);
    return block;
}

// A terminal in its cooked state, with the line editing, echo, signals and newline translation
// that raw mode has to turn off. Starting from zeroes instead, a mapping that forgot to clear one
// of these flags would still pass.
termios startingTermios() {
    termios t{};
    t.c_iflag = ICRNL | IXON | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS8 | CREAD | HUPCL;
    // Differs from the 9600 of the block, so the speed checks pass only if the mapping sets the
    // speed itself.
    cfsetspeed(&t, B38400);
    return t;
}

TEST(DcbToTermios, GivesRawModeWithBreaksAndBadBytesKeptOut) {
    termios t = startingTermios();
    // Starts as the opposite of the expected answer, to show that the mapping writes it.
    bool custom = true;
    ASSERT_TRUE(dcbToTermios(blockFor(cfcNone), t, custom));
    EXPECT_FALSE(custom);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_iflag & (IGNBRK | IGNPAR), static_cast<tcflag_t>(IGNBRK | IGNPAR));
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | BRKINT | INPCK | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
    // VMIN 1 keeps "read of 0" for a hang-up only.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    // The XON and XOFF characters are filled in even though this mode leaves IXON and IXOFF off.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
}

struct FormatRow {
    const char* name;
    // Edits a block that starts as 8N1 without handshake, so a row states only what it changes. A
    // plain function pointer is enough because the rows' lambdas capture nothing.
    void (*change)(Dcb&);
    bool accepted;
    tcflag_t cflags; // CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
    tcflag_t iflags; // IXON | IXOFF | INPCK
};

class DcbFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(DcbFormats, MapOrAreRefused) {
    Dcb block = blockFor(cfcNone);
    GetParam().change(block);
    termios t = startingTermios();
    bool custom = false;
    ASSERT_EQ(dcbToTermios(block, t, custom), GetParam().accepted);
    // On a refusal the termios is not looked at, so the flag columns of refused rows are just 0.
    if (GetParam().accepted) {
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), GetParam().cflags);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), GetParam().iflags);
    }
}

// From OneAndAHalfStopBits on, the rows have to be refused rather than mapped to a nearby format.
// RtsToggle's 0x3013 is the cfcNone word 0x1013 with 0x2000 added, while RtsCts, which has 0x2000
// without 0x1000, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Rows, DcbFormats,
    ::testing::Values(FormatRow{"SevenEvenTwo",
                                [](Dcb& b) {
                                    b.ByteSize = 7;
                                    b.Parity = dcb::kEvenParity;
                                    b.StopBits = dcb::kTwoStopBits;
                                },
                                true, CS7 | PARENB | CSTOPB, INPCK},
                      FormatRow{"FiveOdd",
                                [](Dcb& b) {
                                    b.ByteSize = 5;
                                    b.Parity = dcb::kOddParity;
                                },
                                true, CS5 | PARENB | PARODD, INPCK},
                      FormatRow{"RtsCts", [](Dcb& b) { b.Flags = flowCtrlFlags(cfcRtsCts); }, true,
                                CS8 | CRTSCTS, 0},
                      FormatRow{"XonXoff", [](Dcb& b) { b.Flags = flowCtrlFlags(cfcXonXoff); },
                                true, CS8, IXON | IXOFF},
                      FormatRow{"OneAndAHalfStopBits",
                                [](Dcb& b) { b.StopBits = dcb::kOne5StopBits; }, false, 0, 0},
                      FormatRow{"DtrDsrHandshake",
                                [](Dcb& b) { b.Flags = flowCtrlFlags(cfcDtrDsr); }, false, 0, 0},
                      FormatRow{"NineDataBits", [](Dcb& b) { b.ByteSize = 9; }, false, 0, 0},
                      FormatRow{"MarkParity", [](Dcb& b) { b.Parity = 3; }, false, 0, 0},
                      FormatRow{"RtsToggle", [](Dcb& b) { b.Flags = 0x3013; }, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcbToTermios, SendsRatesOutsideTheTableToTheArbitraryRateInterface) {
    struct Row {
        std::uint32_t rate;
        bool custom;
    };
    // 9600 and 4000000 have a speed constant in termios; 250000, 31250 and 10 have none. Those are
    // still accepted, with custom telling the caller that the rate has to be set another way.
    for (const Row row : {Row{9600, false}, Row{4000000, false}, Row{250000, true},
                          Row{31250, true}, Row{10, true}}) {
        Dcb block = blockFor(cfcNone);
        block.BaudRate = row.rate;
        termios t = startingTermios();
        // Begins inverted for each row, so both true and false have to be written by the mapping.
        bool custom = !row.custom;
        ASSERT_TRUE(dcbToTermios(block, t, custom)) << row.rate;
        EXPECT_EQ(custom, row.custom) << row.rate;
    }
}

TEST(TermiosToDcb, ReadsTheDriversLineFormat) {
    termios t{};
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB;
    cfsetspeed(&t, B19200);
    // Letters instead of the usual 0x11 and 0x13, to show that the characters are read from the
    // driver's settings.
    t.c_cc[VSTART] = 'q';
    t.c_iflag = INPCK;
    t.c_cc[VSTOP] = 's';
    Dcb block;
    termiosToDcb(t, block);
    EXPECT_EQ(block.BaudRate, 19200u);
    EXPECT_EQ(block.ByteSize, 7);
    EXPECT_EQ(block.Parity, dcb::kOddParity);
    EXPECT_EQ(block.StopBits, dcb::kTwoStopBits);
    EXPECT_EQ(block.Flags, 0x1013u) << "no handshake: DTR and RTS enabled";
    EXPECT_EQ(block.XonChar, 'q');
    EXPECT_EQ(block.XoffChar, 's');
}

// The bits are translated, not passed through: on common Linux platforms TIOCM_CD is 0x40 and
// TIOCM_RI is 0x80, the reverse of the values expected here. RTS and DTR are outputs of this side
// and add nothing.
TEST(ModemStatus, MapsTheLinesToTheirBits) {
    EXPECT_EQ(modemStatus(TIOCM_CTS), 0x10u);
    EXPECT_EQ(modemStatus(TIOCM_DSR), 0x20u);
    EXPECT_EQ(modemStatus(TIOCM_RI), 0x40u);
    EXPECT_EQ(modemStatus(TIOCM_CD), 0x80u);
    EXPECT_EQ(modemStatus(TIOCM_RTS | TIOCM_DTR), 0u);
}

TEST(PortName, ConsoleIsFoundByDeviceNotByName) {
    orbeltest::TempConfigHome home;
    // A link of any name to a device counts as the console when the device is one.
    home.linkPort(3, "/dev/null");
    const std::string link = (home.portsDir() / "com3").string();
    EXPECT_TRUE(portname::isConsoleDevice(link, "tty0 null"));
    // The same link with a list that lacks its device: the answer comes from the list, not from
    // the link.
    EXPECT_FALSE(portname::isConsoleDevice(link, "tty0 zero"));
    EXPECT_FALSE(portname::isConsoleDevice(link, ""));
    // No link com9 was made, so there is no device to compare, even though the list names null.
    EXPECT_FALSE(portname::isConsoleDevice((home.portsDir() / "com9").string(), "null"));
    // Whatever the list names, the list of ports says what the open refuses: our own terminal.
    home.linkPort(4, "/dev/tty");
    EXPECT_TRUE(portname::isConsoleDevice((home.portsDir() / "com4").string(), ""));
}

TEST(PortName, PortExistsForLinksToCharacterDevicesOnly) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd peer;
    // The one link that leads to a character device; it shows that the refusals below do not come
    // from links going unseen.
    home.linkPort(2, peer.slaveName());
    const std::string file = (home.portsDir() / "plain-file").string();
    std::ofstream(file) << "x";
    home.linkPort(3, file);
    // A dangling link: the link itself is there, but its target is not.
    home.linkPort(4, (home.portsDir() / "nothing-here").string());
    EXPECT_TRUE(portname::portExists(2));
    EXPECT_FALSE(portname::portExists(3));
    EXPECT_FALSE(portname::portExists(4));
    // No link and no /dev/ttyS249 behind COM250.
    ASSERT_FALSE(std::filesystem::exists("/dev/ttyS249"));
    EXPECT_FALSE(portname::portExists(250));
    // Port numbers start at 1, so 0 has to be answered with false.
    EXPECT_FALSE(portname::portExists(0));
}
