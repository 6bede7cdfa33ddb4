#pragma once
// The keys of the settings file: one table of all 111 keys in the order the settings dialog
// writes them, with the control of the dialog that holds each and the defaults of both readers.
// The dialog builds its grids from the table, and its show and OK walk it; the main panel looks
// up the keys it reads in it.

#include <QChar>
#include <QString>

#include <vector>

namespace settingskeys {

constexpr int kInputCount = 7;
constexpr int kChannelCount = 12;
// Bands in the order every walk over all four takes: analog, digital, BS, CS. The letter names
// the band in the settings file's keys; the caption is what the panel and the dialog show.
constexpr int kBandCount = 4;
struct BandName {
    char16_t letter;
    const char16_t* caption;
};
inline constexpr BandName kBands[kBandCount] = {
    {u'A', u"地上A"}, {u'D', u"地上D"}, {u'B', u"BS"}, {u'C', u"CS"}};

constexpr int kDefaultFormColor = 16763080;   // 0xFFC8C8, light blue
constexpr int kDefaultManualColor = 13172680; // 0xC8FFC8, light green
constexpr int kDefaultResultColor = 13158655; // 0xC8C8FF, light red

// Colours are stored as blue × 65536 + green × 256 + red (BgrColor.h turns them into QColor).

// Key names: "IN3", "CH7D", "CH7DN".
QString InputKey(int n);
QString ChannelCaptionKey(int n, QChar band);
QString ChannelNumberKey(int n, QChar band);

// Which control of the dialog holds a key.
enum class Place {
    InputName,     // an edit on the input-names tab
    ChannelName,   // an edit in the grid of channel names
    ChannelNumber, // an edit in the grid of channel numbers
    GuideUrl,      // the TV-guide address edit
    Port,          // the port list: the entry's index plus 1
    TimeOut,       // the time-out list: the entry's index
    Address,       // the network line's address edit; empty: the COM port
    User,          // the network line's login name edit
    FormColor,     // the colour panels of the picture
    ManualColor,
    ResultColor,
};

struct SettingKey {
    QString section;
    QString key;
    bool isText;
    QString textDefault;  // the dialog's default for a text key
    QString panelDefault; // the main panel's default for a text key (it reads no other band's)
    int numberDefault;    // for an integer or colour key, the same for both readers
    Place place;
    QString control; // the edit's name for a text key
    int row;         // 1 .. 12 in a grid, 1 .. 7 for an input name
    int column;      // band index 0 .. 3 in a grid
};

// All 111 keys, in the order the dialog writes them.
const std::vector<SettingKey>& DialogKeys();

// The key held in this place: row and column as in SettingKey, 0 where the place has one key.
// Throws std::logic_error for a place that holds no such key.
const SettingKey& FindKey(Place place, int row = 0, int column = 0);

// The index of a band's letter in kBands; -1 for any other letter.
int BandIndex(QChar letter);

// The value of one key: text for a text key, number for the others.
struct SettingValue {
    QString text;
    int number = 0;
    bool operator==(const SettingValue&) const = default;
};

// Every key of DialogKeys() in its order, the dialog's default where it is missing, from one read
// of the file. problem, if given, gets why the file was not read (TIniFile::ReadProblem).
std::vector<SettingValue> ReadDialogSettings(const QString& path, QString* problem = nullptr);

// Writes every key in one replace of the file; throws "<path> に書き込めません" (why and what to
// do as its detail) and leaves the file as it was when that fails. `values` is aligned with
// DialogKeys().
void WriteDialogSettings(const QString& path, const std::vector<SettingValue>& values);

// "COMM" "ADDRESS": the television's network address (HOST:PORT, socket://HOST:PORT or
// rfc2217://HOST:PORT); empty for the COM port of "PORT", which keeps its meaning and is written
// either way. "COMM" "USER": the login name the set asks for, if it asks. A file of an earlier
// version lacks both and reads as the COM port with no login. The password is never in the file.
inline constexpr char16_t kAddressKey[] = u"ADDRESS";
inline constexpr char16_t kUserKey[] = u"USER";

// The dialog's default TV-guide address.
QString DefaultGuideUrl();

} // namespace settingskeys
