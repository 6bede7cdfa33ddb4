#include "Cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// The converter's own name for code page 932 (Shift_JIS with the vendor extensions).
constexpr char kCodecName[] = "windows-31j";

constexpr char16_t kReplacement = u'\uFFFD';

bool IsLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool IsTrailByte(unsigned char b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}
bool IsHalfWidthKana(unsigned char b) {
    return b >= 0xA1 && b <= 0xDF;
}

// One character of code page 932 at a time, for text the whole-string conversion rejected.
// The converter turns an unmappable character into 0xFC 0xFC, which is no character at all, and
// needs help to keep a string's remaining characters.
QByteArray EncodeCharByChar(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        qsizetype len = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            len = 2;
        }
        // A fresh converter each time: after an error the converter's state stays spoilt.
        QStringEncoder encoder(kCodecName);
        QByteArray one = encoder.encode(QStringView(text).mid(i, len));
        if (encoder.hasError() || one.isEmpty()) {
            out += '?';
        } else {
            out += one;
        }
        i += len;
    }
    return out;
}

// Decodes one lead/trail pair; an unassigned pair gives the replacement character.
char16_t DecodePair(unsigned char lead, unsigned char trail) {
    const char pair[2] = {char(lead), char(trail)};
    QStringDecoder decoder(kCodecName);
    QString one = decoder.decode(QByteArrayView(pair, 2));
    if (decoder.hasError() || one.size() != 1) {
        return kReplacement;
    }
    return one[0].unicode();
}

// The slow path: every invalid byte becomes one replacement character. A lead byte followed by
// an ASCII byte that makes no character leaves the ASCII byte to stand on its own, so that a line
// end or a delimiter after a broken character is never swallowed.
QString DecodeByteByByte(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += QChar(b);
            ++i;
        } else if (IsHalfWidthKana(b)) {
            out += QChar(char16_t(0xFF61 + (b - 0xA1)));
            ++i;
        } else if (IsLeadByte(b) && i + 1 < bytes.size() &&
                   IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            const auto trail = static_cast<unsigned char>(bytes[i + 1]);
            const char16_t c = DecodePair(b, trail);
            out += QChar(c);
            i += (c == kReplacement && trail < 0x80) ? 1 : 2;
        } else {
            out += QChar(kReplacement);
            ++i;
        }
    }
    return out;
}

// True when the bytes split cleanly into single-byte characters and lead/trail pairs; counts
// the characters, each of which decodes to exactly one UTF-16 unit.
bool WellFormed(const QByteArray& bytes, qsizetype& chars) {
    chars = 0;
    for (qsizetype i = 0; i < bytes.size(); ++chars) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || IsHalfWidthKana(b)) {
            ++i;
        } else if (IsLeadByte(b) && i + 1 < bytes.size() &&
                   IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray ToCp932(const QString& text) {
    QStringEncoder encoder(kCodecName);
    QByteArray out = encoder.encode(text);
    if (!encoder.hasError()) {
        return out;
    }
    return EncodeCharByChar(text);
}

QString FromCp932(const QByteArray& bytes) {
    qsizetype chars = 0;
    if (WellFormed(bytes, chars)) {
        QStringDecoder decoder(kCodecName);
        QString out = decoder.decode(bytes);
        // The converter drops what it cannot map, so a count that does not match means a loss.
        if (!decoder.hasError() && out.size() == chars) {
            return out;
        }
    }
    return DecodeByteByByte(bytes);
}
