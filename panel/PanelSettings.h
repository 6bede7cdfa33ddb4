#pragma once
// What the main panel reads from the settings file, and the values derived from it. The keys and
// the panel's defaults stand in the settings keys' table. The panel applies the result to its
// controls.

#include <QChar>
#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

#include "BgrColor.h"
#include "CommandExchange.h"
#include "LineConfig.h"
#include "SettingsKeys.h"

namespace panelsettings {

// The same counts and colours as the settings dialog's.
using settingskeys::kChannelCount;
using settingskeys::kDefaultFormColor;
using settingskeys::kDefaultManualColor;
using settingskeys::kDefaultResultColor;
using settingskeys::kInputCount;

struct PanelSettings {
    std::array<QString, kInputCount> inputCaptions;
    std::array<QString, kChannelCount> channelCaptions;
    std::array<QString, kChannelCount> channelNumbers;
    QString tvGuideUrl;
    // The line, and the reply time-out that the exchange shares with it.
    lineconfig::LineConfig line;
    int formColor = kDefaultFormColor;
    int manualColor = kDefaultManualColor;
    int resultColor = kDefaultResultColor;
    // Where the user left the panel's window (its frame's top left); none before the first time.
    std::optional<QPoint> windowPlace;
    // Why the file was not read (TIniFile::ReadProblem); the values are the defaults then.
    QString problem;
};

// The panel's own keys, beside the dialog's: where its window was left. The dialog's OK keeps
// them, as it keeps every line it does not write.
inline constexpr char kWindowSection[] = "WINDOW";
inline constexpr char kWindowLeftKey[] = "LEFT";
inline constexpr char kWindowTopKey[] = "TOP";
// A stored place is held within ± this before it is used: far beyond any arrangement of screens
// (Qt's own bound on a widget's size), and far enough from the integer's ends that a frame's size
// added to it stays within range.
inline constexpr int kWindowPlaceLimit = QWIDGETSIZE_MAX;

// Stores the window's place in the settings file at `path`, which must exist already: a first
// run ended without settings stays a first run. Throws the file's write error.
void WriteWindowPlace(const QString& path, QPoint place);

// The band's letter in the settings keys. The buttons are looked at in the order analog (A),
// digital (D), BS (B), CS (C), the last checked one winning; none checked gives D, the band every
// run starts with.
QChar BandLetter(bool analog, bool digital, bool bs, bool cs);

// Reads the settings of the band with this letter (A, D, B or C); a missing file gives every
// default.
PanelSettings ReadPanelSettings(const QString& path, QChar band);

// The reply time-out of a stored choice lives with the exchange, which the dialog shares.
using exchange::ReplyTimeoutFor;

// The access key of channel item n (1 .. 12): "(&1)" .. "(&9)", "(&A)", "(&B)", "(&C)".
QString ChannelAccelerator(int n);
// The access key of input item n (1 .. 7): "(&1)" .. "(&7)".
QString InputAccelerator(int n);

using settingskeys::BgrFromColor;
using settingskeys::ColorFromBgr;

} // namespace panelsettings
