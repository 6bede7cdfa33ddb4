/*
 * Builds the frame for a command and interprets what comes back. ReplyCollector gathers the
 * received pieces into a zero-filled buffer, which JudgeReply sorts into refusal, acceptance or
 * value, and ReplyText turns into text. Judging needs the code of the command sent, as the reply
 * does not name it.
 */
#include "Exchange.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Cp932.h"

namespace exchange {

namespace {

constexpr int kFieldLength = 4;

// The value of a reply byte as the television's digit arithmetic sees it.
int SignedDigit(char byte) {
    // The cast fixes the sign whatever the platform's char is: 0xB1 counts as -79 and gives -127.
    return static_cast<std::int8_t>(byte) - '0';
}

QByteArray Bytes(const ReplyBytes& reply) {
    const auto end = std::find(reply.begin(), reply.end(), '\0');
    return QByteArray(reply.data(), static_cast<int>(end - reply.begin()));
}

} // namespace

QByteArray BuildFrame(const QString& code, const QString& parameter) {
    // Starting from spaces supplies the padding: "VOLM" with "25" becomes "VOLM25", two spaces and
    // the carriage return.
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

Judgement JudgeReply(const QString& code, const ReplyBytes& reply) {
    Judgement judgement;
    if (std::memcmp(reply.data(), "ERR", 3) == 0) {
        judgement.kind = ReplyKind::Refused;
        return judgement;
    }
    if (std::memcmp(reply.data(), "OK", 2) == 0) {
        judgement.kind = ReplyKind::Accepted;
        return judgement;
    }
    const QString command = code.left(kFieldLength);
    if (command == u"VOLM") {
        // A carriage return in second place marks a single digit: "7\r" gives 7, "25\r" gives 25.
        judgement.volume = reply[1] == '\r' ? SignedDigit(reply[0])
                                            : 10 * SignedDigit(reply[0]) + SignedDigit(reply[1]);
    } else if (command == u"POWR") {
        judgement.power = reply[0] == '0' ? 0 : 1;
    }
    return judgement;
}

QString ReplyText(const ReplyBytes& reply) {
    return FromCp932(Bytes(reply));
}

bool ReplyCollector::Add(const char* piece, int size) {
    if (overflowed_ || size < 0) {
        return false;
    }
    // Comparing with the room left avoids the integer overflow that length_ + size could run into
    // with a huge size.
    if (size > kReplyCapacity - length_) {
        overflowed_ = true;
        return false;
    }
    if (size > 0) {
        std::memcpy(bytes_.data() + length_, piece, static_cast<std::size_t>(size));
        length_ += size;
    }
    return true;
}

} // namespace exchange
