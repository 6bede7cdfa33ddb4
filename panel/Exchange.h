#pragma once
// The television's command frame and the judging of its replies: no screen, no port.

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace exchange {

constexpr int kFrameLength = 9;
constexpr int kReplyCapacity = 4;
// A reply is complete after this long without a further receive event.
constexpr std::chrono::milliseconds kReplySilence{100};

using ReplyBytes = std::array<char, kReplyCapacity>;

// Nine bytes: the first four bytes of the code, the first four bytes of the parameter, both
// padded with spaces, and a carriage return. Both texts go out in code page 932.
QByteArray BuildFrame(const QString& code, const QString& parameter);

enum class ReplyKind { Refused, Accepted, Value };

struct Judgement {
    ReplyKind kind = ReplyKind::Value;
    // Set for a value reply to "VOLM": the computed volume, before the slider clamps it.
    std::optional<int> volume;
    // Set for a value reply to "POWR": 0 off, 1 on.
    std::optional<int> power;
};

// Judges a reply (the zero-filled buffer) to the command whose code is given. Bytes count as
// signed 8-bit numbers and are not checked to be digits, as the television's value forms allow.
Judgement JudgeReply(const QString& code, const ReplyBytes& reply);

// The reply as text: up to four bytes, ending at the first zero byte, carriage return included.
QString ReplyText(const ReplyBytes& reply);

} // namespace exchange
