#include "Frame.h"

#include <algorithm>
#include <cstring>

#include "Cp932.h"

namespace exchange {

namespace {

constexpr int kFieldLength = 4;

} // namespace

QByteArray BuildFrame(const QString& code, const QString& parameter) {
    QByteArray frame(kFrameLength, ' ');
    const QByteArray codeBytes = ToCp932(code);
    const QByteArray parameterBytes = ToCp932(parameter);
    std::memcpy(frame.data(), codeBytes.constData(),
                static_cast<std::size_t>(std::min<qsizetype>(codeBytes.size(), kFieldLength)));
    std::memcpy(frame.data() + kFieldLength, parameterBytes.constData(),
                static_cast<std::size_t>(std::min<qsizetype>(parameterBytes.size(), kFieldLength)));
    frame[kFrameLength - 1] = '\r';
    return frame;
}

} // namespace exchange
