/*
 * Turns what the user typed into a protocol, host and port, or into a message in Japanese that
 * says what is wrong. ParseLineAddress takes the text from the left: scheme, then host, then port,
 * cutting each part off before it looks at the next, and the first bad part ends it through Fail.
 * Text goes the other way, from the parts to the written address.
 */
#include "LineAddress.h"

#include <QHostAddress>

#include <utility>

namespace lineaddress {

namespace {

const QString kExample = QStringLiteral("(例: 192.168.1.20:3001, rfc2217://[::1]:3001)");

// The result holds no address, so a caller can test the optional alone; the example is put after
// every reason.
Parsed Fail(const QString& why) {
    return Parsed{std::nullopt, why + QStringLiteral(" ") + kExample};
}

// A host name of letters, digits and hyphens in dot-separated labels (an IPv4 address is one
// such name too); no label empty, none over 63 characters, none starting or ending with '-'.
bool IsHostName(const QString& host) {
    // 253 characters is the longest name DNS can carry, dots included.
    if (host.isEmpty() || host.size() > 253) {
        return false;
    }
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        // Two dots together, or one at either end, leave an empty label: "a..b" splits into "a",
        // "" and "b", and is refused.
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-'))) {
            return false;
        }
        for (const QChar c : label) {
            if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-'))) {
                return false;
            }
        }
    }
    return true;
}

// True for an empty zone as well, so the caller tests for that itself.
bool IsZoneId(const QString& zone) {
    for (const QChar c : zone) {
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!(letter || digit || c == QLatin1Char('.') || c == QLatin1Char('_') ||
              c == QLatin1Char('-'))) {
            return false;
        }
    }
    return true;
}

} // namespace

QString LineAddress::Text() const {
    // Only an IPv6 host can hold a colon, as IsHostName allows none, so the colon tells when
    // brackets are needed: host "::1" with port 3001 is shown as "[::1]:3001".
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    const QString scheme = protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217://") : QString();
    return QStringLiteral("%1%2:%3").arg(scheme, shownHost).arg(port);
}

Parsed ParseLineAddress(const QString& text) {
    QString rest = text.trimmed();
    if (rest.isEmpty()) {
        return Fail(QStringLiteral("アドレスが空です. 「ホスト:ポート」の形で入力してください."));
    }
    LineAddress address;
    // Text without "://" keeps the default, raw TCP. "://tv:3001" has its mark at position 0,
    // which gives an empty scheme name, and that is refused like an unknown one.
    if (const qsizetype scheme = rest.indexOf(QStringLiteral("://")); scheme >= 0) {
        const QString name = rest.left(scheme).toLower();
        if (name == QStringLiteral("rfc2217")) {
            address.protocol = Protocol::Rfc2217;
        } else if (name != QStringLiteral("socket")) {
            return Fail(QStringLiteral("「%1://」の形式には対応していません. socket:// または "
                                       "rfc2217:// を使ってください.")
                            .arg(rest.left(scheme)));
        }
        rest = rest.mid(scheme + 3);
    }

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        // For "[::1]:3001" the closing bracket is at 4, so three characters from position 1 give
        // "::1", and what follows the bracket is ":3001".
        const QString inside = close < 0 ? QString() : rest.mid(1, close - 1);
        QHostAddress v6;
        if (close < 0 || !v6.setAddress(inside) || v6.protocol() != QAbstractSocket::IPv6Protocol) {
            return Fail(QStringLiteral("[ ] の中が IPv6 アドレスではありません."));
        }
        // The zone names an interface of this machine; it goes into the settings file, the
        // store's key and the messages as it is.
        if (const qsizetype percent = inside.indexOf(QLatin1Char('%')); percent >= 0) {
            const QString zone = inside.mid(percent + 1);
            if (zone.isEmpty() || !IsZoneId(zone)) {
                return Fail(QStringLiteral("ゾーン ID「%1」には英字, 数字, 「.」「_」「-」だけが"
                                           "使えます (例: %eth0).")
                                .arg(zone));
            }
        }
        address.host = inside;
        rest = rest.mid(close + 1);
        if (!rest.startsWith(QLatin1Char(':'))) {
            return Fail(QStringLiteral("ポート番号がありません. 「ホスト:ポート」の形で入力して"
                                       "ください."));
        }
        portText = rest.mid(1);
    } else {
        // The last colon is the one before the port. "::1:3001" then gives the host "::1", whose
        // own colons bring the advice to use brackets; the first colon would leave an empty host
        // and a misleading message.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            return Fail(QStringLiteral("ポート番号がありません. 「ホスト:ポート」の形で入力して"
                                       "ください."));
        }
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.contains(QLatin1Char(':'))) {
            return Fail(QStringLiteral("IPv6 アドレスは [ ] で囲んでください."));
        }
        if (!IsHostName(address.host)) {
            return Fail(QStringLiteral("ホスト「%1」は名前としても IP アドレスとしても正しく"
                                       "ありません.")
                            .arg(address.host));
        }
    }

    // Five digits at most keep the number within an int (99999 at the highest). The digits are
    // checked one by one because toInt would also accept a sign or blanks round the number.
    bool digitsOnly = !portText.isEmpty() && portText.size() <= 5;
    for (const QChar c : std::as_const(portText)) {
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    // 0 stands for text that is no number, so that one range check refuses it together with 0
    // itself and 65536.
    const int port = digitsOnly ? portText.toInt() : 0;
    if (port < 1 || port > 65535) {
        return Fail(QStringLiteral("ポート番号「%1」が正しくありません. 1 から 65535 の数で入力"
                                   "してください.")
                        .arg(portText));
    }
    address.port = static_cast<std::uint16_t>(port);
    return Parsed{address, {}};
}

} // namespace lineaddress
