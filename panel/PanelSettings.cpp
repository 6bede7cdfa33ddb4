#include "PanelSettings.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "IniFile.h"

namespace panelsettings {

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
    const TIniFile ini(path);
    PanelSettings s;
    for (int n = 1; n <= kInputCount; ++n) {
        s.inputCaptions[n - 1] = ini.ReadString(
            QStringLiteral("CAPTION"), settingskeys::InputKey(n), QStringLiteral("入力%1").arg(n));
    }
    for (int n = 1; n <= kChannelCount; ++n) {
        s.channelCaptions[n - 1] =
            ini.ReadString(QStringLiteral("CAPTION"), settingskeys::ChannelCaptionKey(n, band),
                           QString::number(n));
    }
    for (int n = 1; n <= kChannelCount; ++n) {
        s.channelNumbers[n - 1] = ini.ReadString(
            QStringLiteral("CHNUMBER"), settingskeys::ChannelNumberKey(n, band), QString());
    }
    s.tvGuideUrl = ini.ReadString(QStringLiteral("TVGUIDE"), QStringLiteral("URL"), QString());
    s.portNumber = ini.ReadInteger(QStringLiteral("COMM"), QStringLiteral("PORT"), 1);
    s.replyTimeout =
        ReplyTimeoutFor(ini.ReadInteger(QStringLiteral("COMM"), QStringLiteral("TIMEOUT"), 0));
    s.formColor =
        ini.ReadInteger(QStringLiteral("COLOR"), QStringLiteral("FORM"), kDefaultFormColor);
    s.manualColor =
        ini.ReadInteger(QStringLiteral("COLOR"), QStringLiteral("MANUAL"), kDefaultManualColor);
    s.resultColor =
        ini.ReadInteger(QStringLiteral("COLOR"), QStringLiteral("RESULT"), kDefaultResultColor);
    return s;
}

int ReplyTimeoutFor(int choice) {
    const std::int64_t ms = 3000 + 500 * static_cast<std::int64_t>(choice);
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

QString ChannelAccelerator(int n) {
    static constexpr char16_t kKeys[] = u"123456789ABC";
    return QStringLiteral("(&%1)").arg(QChar(kKeys[n - 1]));
}

QString InputAccelerator(int n) {
    return QStringLiteral("(&%1)").arg(n);
}

} // namespace panelsettings
