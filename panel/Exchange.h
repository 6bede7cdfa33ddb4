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

// The reply as the receive events build it, piece by piece: a piece is taken whole while the
// reply stays within four bytes; one that would take it past four ends the reply as an overflow,
// and nothing is taken after that. The panel keeps the same rule in its receive handler; this is
// the form that needs no port, for tests and the fuzzer.
class ReplyCollector {
public:
    // False, taking nothing, on overflow (now or before).
    bool Add(const char* piece, int size);
    bool Overflowed() const { return overflowed_; }
    int Length() const { return length_; }
    const ReplyBytes& Bytes() const { return bytes_; }

private:
    ReplyBytes bytes_{};
    int length_ = 0;
    bool overflowed_ = false;
};

} // namespace exchange
