// The settings file's reader and writer on arbitrary file contents and names. The input is the
// file's bytes, then a section, a key and a value to write (UTF-8), then a second section and key
// to look up, the five separated by zero bytes. After the write a key of another name reads as it
// did before; the written one reads back as written when a line can hold it as it is, and else
// within the value's length limit, on whole characters, on one line.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Cp932.h"
#include "FuzzInput.h"
#include "IniFile.h"

namespace {

constexpr qsizetype kMaxValueBytes = 2047;
const QString kAbsent = QStringLiteral("\x01(absent)");

std::filesystem::path g_folder;

void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

// A folder of its own, in memory when the machine has /dev/shm: every write is synced to disk.
QString FilePath() {
    static const QString path = [] {
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "orbel-fuzz-ini-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fuzz::Fail("cannot make a temporary folder");
        }
        g_folder = pattern;
        std::atexit(RemoveFolder);
        return QString::fromStdString((g_folder / "fuzz.INI").string());
    }();
    return path;
}

QString Text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A name that a file line can hold and give back: it survives code page 932, has no blanks
// around it (the reader drops them) and no line break.
bool Storable(const QString& name) {
    const QByteArray bytes = ToCp932(name);
    return FromCp932(bytes) == name && bytes == bytes.trimmed() && !name.contains(u'\r') &&
           !name.contains(u'\n');
}

// A section name that ends at its own "]"; a key that is read as one, not as a comment, a
// section header or a key that ends at its "=".
bool SectionName(const QString& name) {
    return Storable(name) && !name.contains(u']');
}
bool KeyName(const QString& name) {
    return Storable(name) && !name.isEmpty() && !name.contains(u'=') && !name.startsWith(u';') &&
           !name.startsWith(u'[');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string_view content = input.field();
    const QString section = Text(input.field());
    const QString key = Text(input.field());
    const QString value = Text(input.field());
    const QString otherSection = Text(input.field());
    const QString otherKey = Text(input.field());

    const QString path = FilePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content.data(), static_cast<qint64>(content.size())) !=
                static_cast<qint64>(content.size())) {
            fuzz::Fail("cannot write the file");
        }
    }

    TIniFile ini(path);
    const QString otherBefore = ini.ReadString(otherSection, otherKey, kAbsent);
    (void)ini.ReadString(section, key, kAbsent);
    (void)ini.ReadInteger(section, key, -1);

    ini.WriteString(section, key, value);

    // Names the file cannot hold as given are stored as something else, which may be any key.
    if (!SectionName(section) || !KeyName(key)) {
        return 0;
    }
    // What any value must read back as, however the reader fits it to a line.
    const QString readBack = ini.ReadString(section, key, kAbsent);
    fuzz::Check(readBack != kAbsent, "the written key is absent");
    fuzz::Check(ToCp932(readBack).size() <= kMaxValueBytes, "the value read back is too long");
    fuzz::Check(!readBack.contains(u'\r') && !readBack.contains(u'\n'),
                "the value read back holds a line break");
    // The writer encodes only whole characters: a replacement character on reading means a
    // double-byte character cut in two.
    fuzz::Check(!readBack.contains(QChar::ReplacementCharacter),
                "the value read back ends inside a double-byte character");
    // A value that a line holds as it is reads back as it was written.
    if (Storable(value) && ToCp932(value).size() <= kMaxValueBytes) {
        fuzz::Check(readBack == value, "the written value does not read back");
    }
    const bool sameKey = otherSection.compare(section, Qt::CaseInsensitive) == 0 &&
                         otherKey.compare(key, Qt::CaseInsensitive) == 0;
    if (!sameKey) {
        fuzz::Check(ini.ReadString(otherSection, otherKey, kAbsent) == otherBefore,
                    "a write changed another key");
    }
    return 0;
}
