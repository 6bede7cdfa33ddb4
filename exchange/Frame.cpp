/*
 * Turns a command code and its parameter into the fixed frame, and finds out beforehand whether a
 * text would survive that conversion whole.
 */
#include "Frame.h"

#include <algorithm>
#include <cstring>

#include "Cp932.h"

namespace exchange {

namespace {

bool Control(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
}

} // namespace

ParameterFault CheckParameter(const QString& parameter) {
    // Looked at first, so a text with several faults is reported for its control character.
    if (std::any_of(parameter.begin(), parameter.end(), Control)) {
        return ParameterFault::ControlCharacter;
    }
    const QByteArray bytes = ToCp932(parameter);
    // ToCp932 writes "?" for what it cannot hold: a round trip shows the loss.
    if (FromCp932(bytes) != parameter) {
        return ParameterFault::NotInCp932;
    }
    // Counted in encoded bytes, not characters: three kanji of two bytes each make 6 and are too
    // long.
    if (bytes.size() > kFieldWidth) {
        return ParameterFault::TooLong;
    }
    return ParameterFault::None;
}

QByteArray BuildFrame(const QString& code, const QString& parameter) {
    // These spaces are the padding: with "?" at index 4, indexes 5 to 7 stay blank.
    QByteArray frame(kFrameLength, ' ');
    const QByteArray codeBytes = ToCp932(code);
    const QByteArray parameterBytes = ToCp932(parameter);
    std::memcpy(frame.data(), codeBytes.constData(),
                static_cast<std::size_t>(std::min<qsizetype>(codeBytes.size(), kFieldWidth)));
    std::memcpy(frame.data() + kFieldWidth, parameterBytes.constData(),
                static_cast<std::size_t>(std::min<qsizetype>(parameterBytes.size(), kFieldWidth)));
    frame[kFrameLength - 1] = '\r';
    return frame;
}

} // namespace exchange
