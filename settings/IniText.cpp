#include "IniText.h"

#include <cstdint>

#include "Cp932.h"

// What the reader does with lines the program never writes itself:
// - blank lines and lines starting with ";" are comments;
// - blanks around a name, around "=" and around a value are not part of it;
// - quotes around a value are kept: the dialog may store a caption that begins with one;
// - a key that stands twice, or a section that stands twice: the first key found wins, and a
//   write replaces that same line;
// - lines before the first section header, and lines without "=", belong to no key.
// Lines are split at LF; a CR before it belongs to the line end. A write keeps every line it
// does not change byte for byte, and ends new lines as the file's first line ends (CR LF in a
// new file).

namespace {

bool IsLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

struct Line {
    QByteArray text; // without its line end
    QByteArray end;  // "\r\n", "\n", or empty for a last line without one
};

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QByteArray name;
    QByteArray value;
};

// Parsing works on the bytes: "=", ";" and blanks never occur inside a double-byte character,
// but "]" does, so the header's end is searched character by character.
ParsedLine ParseLine(const QByteArray& raw) {
    const QByteArray t = raw.trimmed();
    if (t.isEmpty() || t[0] == ';') {
        return {};
    }
    if (t[0] == '[') {
        qsizetype i = 1;
        while (i < t.size() && t[i] != ']') {
            i += IsLeadByte(static_cast<unsigned char>(t[i])) ? 2 : 1;
        }
        return {LineKind::Section, t.mid(1, qMin(i, t.size()) - 1).trimmed(), {}};
    }
    const qsizetype eq = t.indexOf('=');
    if (eq < 0) {
        return {};
    }
    return {LineKind::Entry, t.left(eq).trimmed(), t.mid(eq + 1).trimmed()};
}

bool NameMatches(const QByteArray& stored, const QString& wanted) {
    return FromCp932(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

std::vector<Line> SplitLines(const QByteArray& content) {
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        if (lf < 0) {
            lines.push_back({content.mid(start), {}});
            break;
        }
        if (lf > start && content[lf - 1] == '\r') {
            lines.push_back({content.mid(start, lf - 1 - start), "\r\n"});
        } else {
            lines.push_back({content.mid(start, lf - start), "\n"});
        }
        start = lf + 1;
    }
    return lines;
}

// Where a key stands, and where it would go.
struct Lookup {
    int entry = -1;       // the key's line
    int insertAfter = -1; // last entry of the section's first occurrence, or its header
};

Lookup Find(const std::vector<Line>& lines, const QString& section, const QString& key,
            std::vector<ParsedLine>* parsedOut = nullptr) {
    Lookup found;
    bool inSection = false;
    bool inFirstSection = false;
    for (int i = 0; i < int(lines.size()); ++i) {
        ParsedLine p = ParseLine(lines[i].text);
        if (p.kind == LineKind::Section) {
            inSection = NameMatches(p.name, section);
            inFirstSection = inSection && found.insertAfter < 0;
            if (inFirstSection) {
                found.insertAfter = i;
            }
        } else if (p.kind == LineKind::Entry && inSection) {
            if (inFirstSection) {
                found.insertAfter = i;
            }
            if (found.entry < 0 && NameMatches(p.name, key)) {
                found.entry = i;
                if (parsedOut) {
                    parsedOut->push_back(std::move(p));
                    return found;
                }
            }
        }
    }
    return found;
}

// Replaces the key's value where the key stands, or adds it at the end of its section, or adds
// the section with the key at the end.
void SetEntry(std::vector<Line>& lines, const QString& section, const QString& key,
              const QString& value, const QByteArray& lineEnd) {
    // A line break inside a value would split it into lines of its own.
    QString oneLine = value;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray entry = ToCp932(key) + '=' + ToCp932(oneLine);

    const Lookup found = Find(lines, section, key);
    if (found.entry >= 0) {
        lines[size_t(found.entry)].text = entry;
        return;
    }
    const size_t at = found.insertAfter >= 0 ? size_t(found.insertAfter) + 1 : lines.size();
    if (at > 0 && lines[at - 1].end.isEmpty()) {
        lines[at - 1].end = lineEnd;
    }
    std::vector<Line> added;
    if (found.insertAfter < 0) {
        added.push_back({'[' + ToCp932(section) + ']', lineEnd});
    }
    added.push_back({entry, lineEnd});
    lines.insert(lines.begin() + std::ptrdiff_t(at), added.begin(), added.end());
}

// Never leaves half of a double-byte character at the end.
QByteArray CutToCharacters(const QByteArray& value, qsizetype maxBytes) {
    if (value.size() <= maxBytes) {
        return value;
    }
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype step = IsLeadByte(static_cast<unsigned char>(value[i])) ? 2 : 1;
        if (i + step > maxBytes) {
            break;
        }
        i += step;
    }
    return value.left(i);
}

} // namespace

namespace initext {

namespace {

// Section and key in one name, both folded as NameMatches compares them.
QString IndexName(const QString& section, const QString& key) {
    return section.toCaseFolded() + QChar(u'\0') + key.toCaseFolded();
}

} // namespace

IniIndex::IniIndex(const QByteArray& content) {
    QString section;
    bool inSection = false;
    // Line by line in place: a file of many short lines must not become as many copies.
    for (qsizetype start = 0; start < content.size();) {
        qsizetype lf = content.indexOf('\n', start);
        if (lf < 0) {
            lf = content.size();
        }
        // Only for the parse: whatever is kept below is copied out of the content.
        const ParsedLine p =
            ParseLine(QByteArray::fromRawData(content.constData() + start, lf - start));
        start = lf + 1;
        if (p.kind == LineKind::Section) {
            section = FromCp932(p.name);
            inSection = true;
        } else if (p.kind == LineKind::Entry && inSection) {
            // The first key found wins, also over one in a later section of the same name.
            const QString name = IndexName(section, FromCp932(p.name));
            if (!values_.contains(name)) {
                values_.insert(name, QByteArray(p.value.constData(), p.value.size()));
            }
        }
    }
}

std::optional<QString> IniIndex::Find(const QString& section, const QString& key) const {
    const auto it = values_.constFind(IndexName(section, key));
    if (it == values_.constEnd()) {
        return std::nullopt;
    }
    return FromCp932(CutToCharacters(*it, kMaxValueBytes));
}

std::optional<QString> FindValue(const QByteArray& content, const QString& section,
                                 const QString& key) {
    std::vector<ParsedLine> parsed;
    Find(SplitLines(content), section, key, &parsed);
    if (parsed.empty()) {
        return std::nullopt;
    }
    return FromCp932(CutToCharacters(parsed.front().value, kMaxValueBytes));
}

QByteArray WithEntries(const QByteArray& content, const std::vector<IniEntry>& entries) {
    std::vector<Line> lines = SplitLines(content);
    const QByteArray lineEnd = lines.empty() || lines.front().end.isEmpty()
                                   ? QByteArrayLiteral("\r\n")
                                   : lines.front().end;
    for (const IniEntry& e : entries) {
        SetEntry(lines, e.section, e.key, e.value, lineEnd);
    }
    QByteArray bytes;
    bytes.reserve(content.size() + 64 * qsizetype(entries.size()));
    for (const Line& line : lines) {
        bytes += line.text;
        bytes += line.end;
    }
    return bytes;
}

// Decimal with optional leading blanks and sign, or hexadecimal after "$". Hexadecimal digits
// stand for the 32-bit pattern ("$FFFFFFFF" is -1); anything else beyond 32 bits is no number.
QString ValueProblem(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            return QStringLiteral("改行が入っています.");
        }
    }
    const QByteArray bytes = ToCp932(text);
    if (bytes.trimmed() != bytes) {
        return QStringLiteral("前か後ろに空白があります.");
    }
    // A character that does not come back is one code page 932 cannot hold ("?" for it).
    const QString back = FromCp932(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i >= back.size() || back[i] != text[i]) {
            const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            return QStringLiteral("「%1」はシフト JIS (コードページ 932) で書けない文字です.")
                .arg(text.mid(i, n));
        }
    }
    if (back.size() != text.size()) {
        return QStringLiteral("シフト JIS (コードページ 932) で書けない文字があります.");
    }
    if (bytes.size() > kMaxValueBytes) {
        return QStringLiteral("長すぎます (%1 バイト; 2,047 バイトまで).").arg(bytes.size());
    }
    return {};
}

std::optional<int> ParseInteger(QString text) {
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        text = u'$' + text.mid(2);
    }
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const bool hex = i < text.size() && text[i] == u'$';
    if (hex) {
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        magnitude = magnitude * (hex ? 16 : 10) + std::uint64_t(digit);
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    const auto bits = static_cast<std::uint32_t>(magnitude);
    return static_cast<int>(negative ? 0u - bits : bits);
}

} // namespace initext
