#pragma once
// What each key of the remote panel sends, and what it writes into the manual panel instead when
// the keys only fill in the command: no screen, no port.

#include <QChar>
#include <QLatin1StringView>
#include <QString>

namespace panelkeys {

// A key that always sends the same command.
struct KeyCommand {
    const char* key;       // the control's object name
    const char* code;      // the command it sends
    const char* parameter; // the parameter it sends
    int apartIndex;        // the command list item it selects instead
    const char* bpart;     // the parameter it writes instead
    bool queriesVolume;    // an input key: the television may change its volume with the input
};

inline constexpr KeyCommand kFixedKeys[] = {
    {"ModeTV", "ITVD", "-", 2, "-", true},        {"ModeIN1", "IAVD", "1", 3, "1", true},
    {"ModeIN2", "IAVD", "2", 3, "2", true},       {"ModeIN3", "IAVD", "3", 3, "3", true},
    {"ModeIN4", "IAVD", "4", 3, "4", true},       {"ModeIN5", "IAVD", "5", 3, "5", true},
    {"ModeIN6", "IAVD", "6", 3, "6", true},       {"ModeIN7", "IAVD", "7", 3, "7", true},
    {"Button1", "ITGD", "-", 1, "-", true},       {"Button3", "AVMD", "0", 17, "0", false},
    {"Button7", "WIDE", "0", 19, "0", false},     {"Button8", "ACSU", "0", 21, "0", false},
    {"Button9", "ACHA", "-", 22, "-", false},     {"Button4", "MUTE", "0", 20, "0", false},
    {"Button11", "CHUP", "-   ", 12, "-", false}, {"Button12", "CHDW", "-   ", 13, "-", false},
};

// The key of that name in kFixedKeys; nullptr when it is not there.
const KeyCommand* FindFixedKey(QLatin1StringView key);

constexpr int kPowerApartIndex = 0;
constexpr int kOffTimerApartIndex = 23;

// The power command that follows the query: switch on only a television known to be off, so one
// that never reported its state is treated as on.
QString PowerParameter(int powerState);

// The off-timer key's cycle: "1" .. "5", then "0". A step outside 0 .. 5 counts as 0.
QString OffTimerParameter(int step);
int NextOffTimerStep(int step);

// The broadcast band: settings letter, channel command and the command list item that a channel
// key selects instead of sending.
struct Band {
    QChar letter;
    const char* code;
    int apartIndex;
};

// The band with this settings letter ('A', 'D', 'B', 'C'); any other letter gives 'D'.
const Band& BandFor(QChar letter);

// Why a channel number from the settings file cannot go on the line, in one line for the result
// area; empty when it can. It passes the checks of a scripted command's parameter.
QString ChannelNumberProblem(const QString& number);

// "00" and the two digits of the position, which lies in 0 .. 60.
QString VolumeParameter(int position);

} // namespace panelkeys
