/*
 * Turns the settings file into one struct of values for the panel, and writes the window's place
 * back to it. A read begins with a band letter, which BandLetter derives from four button states
 * and which picks the column of the channel entries. Captions, colours and the guide address are
 * looked up through the settings keys' table, while the window's place has its own section and
 * keys here. Reading and writing each open the file by path, so nothing is kept between calls.
 */
#include "PanelSettings.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>

#include "IniFile.h"
#include "IniText.h"
#include "LineSettings.h"

namespace panelsettings {

// The tests are not chained with else, so a later one overwrites: digital and cs both true give D,
// then C.
QChar BandLetter(bool analog, bool digital, bool bs, bool cs) {
    QChar letter = u'D';
    if (analog) {
        letter = u'A';
    }
    if (digital) {
        letter = u'D';
    }
    if (bs) {
        letter = u'B';
    }
    if (cs) {
        letter = u'C';
    }
    return letter;
}

PanelSettings ReadPanelSettings(const QString& path, QChar band) {
    using settingskeys::Place;
    const TIniFile ini(path);
    const auto text = [&ini](Place place, int row = 0, int column = 0) {
        const settingskeys::SettingKey& k = settingskeys::FindKey(place, row, column);
        return ini.ReadString(k.section, k.key, k.panelDefault);
    };
    const auto number = [&ini](Place place) {
        const settingskeys::SettingKey& k = settingskeys::FindKey(place);
        return ini.ReadInteger(k.section, k.key, k.numberDefault);
    };
    // Only the channel captions and numbers depend on the band, so the result holds one band's
    // channels and another band needs another call.
    const int column = settingskeys::BandIndex(band);
    PanelSettings s;
    for (int n = 1; n <= kInputCount; ++n) {
        // Rows count from 1 and the array from 0: row 1 fills inputCaptions[0].
        s.inputCaptions[n - 1] = text(Place::InputName, n);
    }
    for (int n = 1; n <= kChannelCount; ++n) {
        s.channelCaptions[n - 1] = text(Place::ChannelName, n, column);
    }
    for (int n = 1; n <= kChannelCount; ++n) {
        s.channelNumbers[n - 1] = text(Place::ChannelNumber, n, column);
    }
    s.tvGuideUrl = text(Place::GuideUrl);
    s.line = linesettings::ReadLineConfig(ini);
    s.formColor = number(Place::FormColor);
    s.manualColor = number(Place::ManualColor);
    s.resultColor = number(Place::ResultColor);
    const QString window = QString::fromLatin1(kWindowSection);
    const auto coordinate = [&ini, &window](const char* key) -> std::optional<int> {
        const std::optional<int> value =
            initext::ParseInteger(ini.ReadString(window, QString::fromLatin1(key), QString()));
        if (!value) {
            return std::nullopt;
        }
        // A stored 20000000 becomes 16777215, and -20000000 becomes -16777215.
        return std::clamp(*value, -kWindowPlaceLimit, kWindowPlaceLimit);
    };
    const std::optional<int> left = coordinate(kWindowLeftKey);
    const std::optional<int> top = coordinate(kWindowTopKey);
    // One coordinate alone is no place: if either is missing or not an integer, windowPlace stays
    // empty.
    if (left && top) {
        s.windowPlace = QPoint(*left, *top);
    }
    s.problem = ini.ReadProblem();
    return s;
}

void WriteWindowPlace(const QString& path, QPoint place) {
    // A folder at this path fails the test too, and the call then returns without an error.
    if (!QFileInfo(path).isFile()) {
        return;
    }
    const QString window = QString::fromLatin1(kWindowSection);
    TIniFile(path).WriteStrings(
        {{window, QString::fromLatin1(kWindowLeftKey), QString::number(place.x())},
         {window, QString::fromLatin1(kWindowTopKey), QString::number(place.y())}});
}

QString ChannelAccelerator(int n) {
    // n = 10 takes index 9, the letter A, since an access key is a single character. The index is
    // not checked, so n must lie in 1 .. 12.
    static constexpr char16_t kKeys[] = u"123456789ABC";
    return QStringLiteral("(&%1)").arg(QChar(kKeys[n - 1]));
}

QString InputAccelerator(int n) {
    return QStringLiteral("(&%1)").arg(n);
}

} // namespace panelsettings
