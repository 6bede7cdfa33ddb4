#include "Frame.h"

#include <algorithm>
#include <cstring>

#include "Cp932.h"

namespace exchange {

QByteArray BuildFrame(const QString& code, const QString& parameter) {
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
