/*
 * Turns text into a printable form in one pass, by two separate rules: EscapeControls walks UTF-16
 * units and BytesText walks raw bytes. The std::string overloads convert their argument and hand
 * it on.
 */
#include "TerminalText.h"

#include <string>

namespace {

bool IsFormatMark(char16_t u) {
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString EscapeControls(const QString& text, bool withBackslash) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r') {
            shown += QStringLiteral("\\r");
        } else if (u == u'\\' && withBackslash) {
            shown += QStringLiteral("\\\\");
        } else if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
            // Padded to two digits, so a tab becomes "\x09" and an escape character "\x1b".
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(u), 2, 16, QLatin1Char('0'));
        } else if (u == 0x2028 || u == 0x2029 || IsFormatMark(u)) {
            shown += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
        } else {
            // Surrogate halves also land here unchanged, so characters outside the basic plane
            // survive the unit-by-unit walk.
            shown += c;
        }
    }
    return shown;
}

QString EscapeControls(const std::string& utf8, bool withBackslash) {
    return EscapeControls(QString::fromStdString(utf8), withBackslash);
}

QString BytesText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, 0x82 would be negative and lose its two-digit form.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            text += QStringLiteral("\\r");
        } else if (b == '\\') {
            text += QStringLiteral("\\\\");
        } else if (b >= 0x20 && b < 0x7f) {
            text += QLatin1Char(c);
        } else {
            // A line feed comes out as "\x0a"; only the carriage return has a short form.
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    return text;
}

QString BytesText(const std::string& bytes) {
    return BytesText(QByteArray::fromStdString(bytes));
}
