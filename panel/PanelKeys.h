#pragma once
// What each key of the remote panel sends, and what it writes into the manual panel instead when
// the keys only fill in the command: no screen, no port.

#include <QChar>
#include <QKeyCombination>
#include <QLatin1StringView>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "SettingsKeys.h"

namespace panelkeys {

// The manual panel's command list, in the order it shows its items.
inline constexpr std::array<std::string_view, 24> kCommandList = {
    "POWR", "ITGD", "ITVD", "IAVD", "LINK", "IDEG", "CAIR", "CATV", "CBSD", "CCSD", "CCSD", "CTBD",
    "CHUP", "CHDW", "INP4", "INP5", "INP6", "AVMD", "VOLM", "WIDE", "MUTE", "ACSU", "ACHA", "OFTM"};

// The command list item a key selects instead of sending its code: the first with that code
// ("CCSD" stands twice); -1 when the list has none.
constexpr int CommandListItem(std::string_view code) {
    const auto found = std::find(kCommandList.begin(), kCommandList.end(), code);
    return found == kCommandList.end() ? -1 : static_cast<int>(found - kCommandList.begin());
}

// A key that always sends the same command.
struct KeyCommand {
    const char* key;       // the control's object name
    const char* code;      // the command it sends, and the command list item it selects instead
    const char* parameter; // the parameter it sends
    const char* bpart;     // the parameter it writes instead
    bool queriesVolume;    // an input key: the television may change its volume with the input
};

inline constexpr KeyCommand kFixedKeys[] = {
    {"ModeTV", "ITVD", "-", "-", true},       {"ModeIN1", "IAVD", "1", "1", true},
    {"ModeIN2", "IAVD", "2", "2", true},      {"ModeIN3", "IAVD", "3", "3", true},
    {"ModeIN4", "IAVD", "4", "4", true},      {"ModeIN5", "IAVD", "5", "5", true},
    {"ModeIN6", "IAVD", "6", "6", true},      {"ModeIN7", "IAVD", "7", "7", true},
    {"Button1", "ITGD", "-", "-", true},      {"Button3", "AVMD", "0", "0", false},
    {"Button7", "WIDE", "0", "0", false},     {"Button8", "ACSU", "0", "0", false},
    {"Button9", "ACHA", "-", "-", false},     {"Button4", "MUTE", "0", "0", false},
    {"Button11", "CHUP", "-   ", "-", false}, {"Button12", "CHDW", "-   ", "-", false},
};

// The key of that name in kFixedKeys; nullptr when it is not there.
const KeyCommand* FindFixedKey(QLatin1StringView key);

// The keys whose command is not in kFixedKeys, and the channel command of each band, in the
// order of settingskeys::kBands.
inline constexpr const char* kPowerCode = "POWR";
inline constexpr const char* kOffTimerCode = "OFTM";
inline constexpr const char* kBandCodes[settingskeys::kBandCount] = {"CAIR", "CTBD", "CBSD",
                                                                     "CCSD"};

// Every code a key sends stands in the command list, so its key can select it there instead.
static_assert(std::all_of(std::begin(kFixedKeys), std::end(kFixedKeys),
                          [](const KeyCommand& k) { return CommandListItem(k.code) >= 0; }));
static_assert(std::all_of(std::begin(kBandCodes), std::end(kBandCodes),
                          [](const char* code) { return CommandListItem(code) >= 0; }));
static_assert(CommandListItem(kPowerCode) >= 0 && CommandListItem(kOffTimerCode) >= 0);

// The keyboard's shortcuts for the panel's keys. Each key's tool tip, the README's table and the
// man page's name these keys; the channel digits come from the numeric keypad too.
struct Shortcut {
    const char* control; // the control's object name
    // What the key does: a click on the control, or one step of the volume slider.
    enum Action { Click, VolumeUp, VolumeDown } action;
    // In QKeySequence's portable text; the second, when there is one, is the same key's place on
    // another keyboard layout ("^" on a Japanese keyboard is "=" on a US one).
    const char* key;
    const char* alternative;
};

inline constexpr Shortcut kShortcuts[] = {
    {"CH1", Shortcut::Click, "1", nullptr},
    {"CH2", Shortcut::Click, "2", nullptr},
    {"CH3", Shortcut::Click, "3", nullptr},
    {"CH4", Shortcut::Click, "4", nullptr},
    {"CH5", Shortcut::Click, "5", nullptr},
    {"CH6", Shortcut::Click, "6", nullptr},
    {"CH7", Shortcut::Click, "7", nullptr},
    {"CH8", Shortcut::Click, "8", nullptr},
    {"CH9", Shortcut::Click, "9", nullptr},
    {"CH10", Shortcut::Click, "0", nullptr},
    {"CH11", Shortcut::Click, "-", nullptr},
    {"CH12", Shortcut::Click, "^", "="},
    {"Button11", Shortcut::Click, "PgUp", nullptr},
    {"Button12", Shortcut::Click, "PgDown", nullptr},
    {"Volume", Shortcut::VolumeUp, "Up", nullptr},
    {"Volume", Shortcut::VolumeDown, "Down", nullptr},
    {"Button4", Shortcut::Click, "M", nullptr},
    {"Power", Shortcut::Click, "P", nullptr},
    {"ModeTV", Shortcut::Click, "T", nullptr},
    {"ModeIN1", Shortcut::Click, "F1", nullptr},
    {"ModeIN2", Shortcut::Click, "F2", nullptr},
    {"ModeIN3", Shortcut::Click, "F3", nullptr},
    {"ModeIN4", Shortcut::Click, "F4", nullptr},
    {"ModeIN5", Shortcut::Click, "F5", nullptr},
    {"ModeIN6", Shortcut::Click, "F6", nullptr},
    {"ModeIN7", Shortcut::Click, "F7", nullptr},
    {"Button1", Shortcut::Click, "I", nullptr},
    {"Button3", Shortcut::Click, "A", nullptr},
    {"Button7", Shortcut::Click, "W", nullptr},
    {"Button8", Shortcut::Click, "S", nullptr},
    {"Button9", Shortcut::Click, "V", nullptr},
    {"Button10", Shortcut::Click, "O", nullptr},
    {"Analog", Shortcut::Click, "F9", nullptr},
    {"Digital", Shortcut::Click, "F10", nullptr},
    {"BS", Shortcut::Click, "F11", nullptr},
    {"CS", Shortcut::Click, "F12", nullptr},
    {"Button5", Shortcut::Click, "Ctrl+Return", nullptr},
    {"Button2", Shortcut::Click, "G", nullptr},
    {"Button6", Shortcut::Click, "C", nullptr},
    {"Button13", Shortcut::Click, "Ctrl+Q", nullptr},
};

// The controls whose own keys come before the shortcuts, by what they do with keys.
enum class FocusKind {
    Other,  // a key, a check box: Space and Enter are theirs, and no shortcut is either
    Band,   // a radio button of the band group: the arrows move among the bands
    Slider, // the volume slider: the arrows, the page keys, Home and End move it
    Typing, // an edit or a list of the manual panel: what is typed, its arrows and page keys
};

// Whether a control of this kind uses the key itself, so that a shortcut on that key gives way
// while it has the focus. Function keys and Ctrl combinations are nobody's own.
bool ControlOwnsKey(FocusKind kind, QKeyCombination key);

// Names a script may give a key beside its control's, as a user would guess them; matched
// without regard to case.
struct KeyAlias {
    const char* alias;
    const char* control;
};

inline constexpr KeyAlias kKeyAliases[] = {
    {"TV", "ModeTV"},          {"Input1", "ModeIN1"},       {"Input2", "ModeIN2"},
    {"Input3", "ModeIN3"},     {"Input4", "ModeIN4"},       {"Input5", "ModeIN5"},
    {"Input6", "ModeIN6"},     {"Input7", "ModeIN7"},       {"InputSwitch", "Button1"},
    {"AVPosition", "Button3"}, {"ScreenSize", "Button7"},   {"Surround", "Button8"},
    {"Audio", "Button9"},      {"OffTimer", "Button10"},    {"Mute", "Button4"},
    {"ChannelUp", "Button11"}, {"ChannelDown", "Button12"},
};

// What a screen reader reads for channel key n (1 .. 12): its number, then its caption, which
// the settings give and which may be empty ("チャンネル 3: ＮＨＫ", "チャンネル 3").
QString ChannelKeyName(int n, const QString& caption);

// The result area's text as a screen reader reads it: without the reply's carriage return.
QString ResultSpoken(const QString& text);

// The control that a script's key name stands for: the alias's control, or the name itself.
QString KeyControlName(const QString& name);

// The power command that follows the query: switch on only a television known to be off, so one
// that never reported its state is treated as on.
QString PowerParameter(int powerState);
// The power a command sets when the set answers it "OK": "POWR" with "0" (off) or "1" (on) as its
// frame carries them (the first four characters of each, the padding aside); none for any other
// command, "POWR" "?" among them.
std::optional<int> PowerCommanded(const QString& code, const QString& parameter);

// The off-timer key's cycle: "1" .. "5", then "0". A step outside 0 .. 5 counts as 0.
QString OffTimerParameter(int step);
int NextOffTimerStep(int step);

// The broadcast band: settings letter and channel command (also the command list item that a
// channel key selects instead of sending).
struct Band {
    QChar letter;
    const char* code;
};

// The band with this settings letter (one of settingskeys::kBands); any other letter gives the
// digital band's.
Band BandFor(QChar letter);

// Why a channel number from the settings file cannot go on the line, in one line for the result
// area; empty when it can. It passes the checks of a scripted command's parameter.
QString ChannelNumberProblem(const QString& number);

// "00" and the two digits of the position, which lies in exchange::kVolumeMin .. kVolumeMax.
QString VolumeParameter(int position);

} // namespace panelkeys
