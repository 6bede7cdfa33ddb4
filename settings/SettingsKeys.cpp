/*
 * Builds one fixed table of setting keys and reads or writes the whole settings file through it.
 * BuildKeys fills the table, DialogKeys hands it out, and FindKey and the read and write functions
 * walk that same list. A SettingValue does not name its key: it belongs to the key at the same
 * position, so the table's order is what ties the values read to the values written.
 */
#include "SettingsKeys.h"

#include <stdexcept>

#include "IniFile.h"

namespace settingskeys {

namespace {

// The dialog's channel numbers for a missing key, by key number and band (A, D, B, C); an empty
// text has no default number.
constexpr const char* kChannelNumbers[kChannelCount][kBandCount] = {
    {"001", "011", "101", "100"}, {"002", "021", "102", "001"}, {"003", "031", "103", ""},
    {"004", "041", "141", ""},    {"005", "051", "151", ""},    {"006", "061", "161", ""},
    {"007", "071", "171", ""},    {"008", "081", "181", ""},    {"009", "091", "191", ""},
    {"010", "", "200", ""},       {"011", "111", "211", ""},    {"012", "121", "222", ""},
};

std::vector<SettingKey> BuildKeys() {
    std::vector<SettingKey> keys;
    const QString caption = QStringLiteral("CAPTION");
    const QString number = QStringLiteral("CHNUMBER");
    // The full-width digit is the code of zero plus n, which works for one digit only: 3 gives
    // "入力３", but 10 would give a full-width colon.
    for (int n = 1; n <= kInputCount; ++n) {
        // The dialog's digits are full-width ("入力１"), the panel's half-width ("入力1").
        const QString dialogDefault = QStringLiteral("入力") + QChar(char16_t(u'０' + n));
        const QString panelDefault = QStringLiteral("入力%1").arg(n);
        keys.push_back({caption, InputKey(n), true, dialogDefault, panelDefault, 0,
                        Place::InputName, InputKey(n), n, 0});
    }
    // The band is the outer loop, so the twelve numbers of one band stand together: CH3D is at
    // position 7 + 12 + 2 = 21, counted from 0.
    for (int b = 0; b < kBandCount; ++b) {
        for (int n = 1; n <= kChannelCount; ++n) {
            const QString key = ChannelCaptionKey(n, QChar(kBands[b].letter));
            keys.push_back({caption, key, true, QString::number(n), QString::number(n), 0,
                            Place::ChannelName, key, n, b});
        }
    }
    for (int b = 0; b < kBandCount; ++b) {
        for (int n = 1; n <= kChannelCount; ++n) {
            const QString key = ChannelNumberKey(n, QChar(kBands[b].letter));
            // n counts from 1 and the array from 0, so CH7DN takes kChannelNumbers[6][1], "071".
            keys.push_back({number, key, true, QString::fromLatin1(kChannelNumbers[n - 1][b]),
                            QString(), 0, Place::ChannelNumber, key, n, b});
        }
    }
    keys.push_back({QStringLiteral("TVGUIDE"), QStringLiteral("URL"), true, DefaultGuideUrl(),
                    QString(), 0, Place::GuideUrl, QStringLiteral("GuideUrl"), 0, 0});
    // Adds a key that is not text: its texts stay empty, and row and column are 0, so FindKey
    // finds it by place alone.
    auto numberKey = [&keys](const QString& section, const QString& key, int def, Place place) {
        keys.push_back({section, key, false, {}, {}, def, place, {}, 0, 0});
    };
    const QString comm = QStringLiteral("COMM");
    numberKey(comm, QStringLiteral("PORT"), 1, Place::Port);
    numberKey(comm, QStringLiteral("TIMEOUT"), 0, Place::TimeOut);
    keys.push_back({comm,
                    QString::fromUtf16(kAddressKey),
                    true,
                    {},
                    {},
                    0,
                    Place::Address,
                    QStringLiteral("Address"),
                    0,
                    0});
    keys.push_back({comm,
                    QString::fromUtf16(kUserKey),
                    true,
                    {},
                    {},
                    0,
                    Place::User,
                    QStringLiteral("User"),
                    0,
                    0});
    const QString color = QStringLiteral("COLOR");
    numberKey(color, QStringLiteral("FORM"), kDefaultFormColor, Place::FormColor);
    numberKey(color, QStringLiteral("MANUAL"), kDefaultManualColor, Place::ManualColor);
    numberKey(color, QStringLiteral("RESULT"), kDefaultResultColor, Place::ResultColor);
    return keys;
}

} // namespace

QString InputKey(int n) {
    return QStringLiteral("IN%1").arg(n);
}

QString ChannelCaptionKey(int n, QChar band) {
    return QStringLiteral("CH%1%2").arg(n).arg(band);
}

QString ChannelNumberKey(int n, QChar band) {
    return ChannelCaptionKey(n, band) + u'N';
}

QString DefaultGuideUrl() {
    return QStringLiteral("https://tv.yahoo.co.jp/");
}

const std::vector<SettingKey>& DialogKeys() {
    // Built on the first call and kept until the program ends, so the references FindKey returns
    // stay valid.
    static const std::vector<SettingKey> keys = BuildKeys();
    return keys;
}

// Row and column must match exactly: ChannelNumber, 7, 1 gives CH7DN, and an input name needs
// column 0.
const SettingKey& FindKey(Place place, int row, int column) {
    for (const SettingKey& k : DialogKeys()) {
        if (k.place == place && k.row == row && k.column == column) {
            return k;
        }
    }
    throw std::logic_error("FindKey: no such key");
}

// The match is exact: 'D' gives 1, a small 'd' gives -1.
int BandIndex(QChar letter) {
    for (int b = 0; b < kBandCount; ++b) {
        if (letter == QChar(kBands[b].letter)) {
            return b;
        }
    }
    return -1;
}

std::vector<SettingValue> ReadDialogSettings(const QString& path, QString* problem) {
    const TIniFile ini(path);
    std::vector<SettingValue> values;
    values.reserve(DialogKeys().size());
    for (const SettingKey& k : DialogKeys()) {
        if (k.isText) {
            values.push_back({ini.ReadString(k.section, k.key, k.textDefault), 0});
        } else {
            values.push_back({{}, ini.ReadInteger(k.section, k.key, k.numberDefault)});
        }
    }
    // Set on every call that passes a pointer, so text from an earlier read does not remain.
    if (problem != nullptr) {
        *problem = ini.ReadProblem();
    }
    return values;
}

void WriteDialogSettings(const QString& path, const std::vector<SettingValue>& values) {
    const std::vector<SettingKey>& keys = DialogKeys();
    // Checked before the file is touched, because the loop below indexes values by the key's
    // position. Only the count can be checked; the order is up to the caller.
    if (values.size() != keys.size()) {
        throw std::invalid_argument("WriteDialogSettings: one value per key");
    }
    std::vector<IniEntry> entries;
    entries.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // isText picks the member that counts. A number is written in decimal, the default form
        // colour as "16763080".
        entries.push_back({keys[i].section, keys[i].key,
                           keys[i].isText ? values[i].text : QString::number(values[i].number)});
    }
    TIniFile(path).WriteStrings(entries);
}

} // namespace settingskeys
