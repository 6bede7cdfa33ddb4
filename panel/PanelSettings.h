#pragma once
// What the main panel reads from the settings file: the keys, their defaults and the values
// derived from them. The panel applies the result to its controls.

#include <QChar>
#include <QColor>
#include <QString>

#include <array>

namespace panelsettings {

constexpr int kInputCount = 7;
constexpr int kChannelCount = 12;

constexpr int kDefaultFormColor = 16763080;   // 0xFFC8C8, light blue
constexpr int kDefaultManualColor = 13172680; // 0xC8FFC8, light green
constexpr int kDefaultResultColor = 13158655; // 0xC8C8FF, light red

struct PanelSettings {
    std::array<QString, kInputCount> inputCaptions;
    std::array<QString, kChannelCount> channelCaptions;
    std::array<QString, kChannelCount> channelNumbers;
    QString tvGuideUrl;
    int portNumber = 1;
    int replyTimeout = 3000;
    int formColor = kDefaultFormColor;
    int manualColor = kDefaultManualColor;
    int resultColor = kDefaultResultColor;
};

// The band's letter in the settings keys. The buttons are looked at in the order analog (A),
// digital (D), BS (B), CS (C), the last checked one winning; none checked gives D, the band every
// run starts with.
QChar BandLetter(bool analog, bool digital, bool bs, bool cs);

// Reads the settings of the band with this letter; a missing file gives every default.
PanelSettings ReadPanelSettings(const QString& path, QChar band);

// Milliseconds allowed for the first reply byte: 3000 + 500 × the stored choice. Values that a
// hand-edited file can hold are kept within 0 .. INT_MAX: a negative interval would never fire
// and an overflowing one would wrap round.
int ReplyTimeoutFor(int choice);

// The access key of channel item n (1 .. 12): "(&1)" .. "(&9)", "(&A)", "(&B)", "(&C)".
QString ChannelAccelerator(int n);
// The access key of input item n (1 .. 7): "(&1)" .. "(&7)".
QString InputAccelerator(int n);

// Colours are stored as blue × 65536 + green × 256 + red. Bits above the 24 of a colour are
// ignored.
QColor ColorFromBgr(int value);
int BgrFromColor(const QColor& color);

} // namespace panelsettings
