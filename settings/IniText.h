#pragma once
// The settings file as text: finding a key's value in its bytes, and setting keys in them while
// every other line stays as it was. Names are matched without regard to case; the bytes are code
// page 932. Knows nothing of files.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

struct IniEntry {
    QString section;
    QString key;
    QString value;
};

namespace initext {

// The values of a file's content, found in one pass: the same answers as FindValue, for as many
// look-ups as an operation makes.
class IniIndex {
public:
    IniIndex() = default;
    explicit IniIndex(const QByteArray& content);
    std::optional<QString> Find(const QString& section, const QString& key) const;

private:
    QHash<QString, QByteArray> values_;
};

// The stored text when the section holds the key (also when it is empty), at most 2,047 bytes of
// code page 932; nothing when the section or the key is missing.
std::optional<QString> FindValue(const QByteArray& content, const QString& section,
                                 const QString& key);

// The most bytes of code page 932 a value keeps.
constexpr qsizetype kMaxValueBytes = 2047;

// Why `text` would not come back the same from the file: blanks at either end (the reader drops
// them), a line break, a character code page 932 cannot hold, more than kMaxValueBytes; empty
// when it would. For a value that must match elsewhere as it is (the store's key).
QString ValueProblem(const QString& text);

// The content with every entry set, in their order: a key's line is replaced where it stands, a
// new key goes to the end of its section, a new section to the end of the file.
QByteArray WithEntries(const QByteArray& content, const std::vector<IniEntry>& entries);

// Decimal, or hexadecimal after "0x", "0X" or "$"; nothing when empty or not a number.
std::optional<int> ParseInteger(QString text);

} // namespace initext
