#pragma once
// The television's reply: collected piece by piece as the receive events bring it, judged, and
// shown as text. No port, no screen.

#include <QString>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "Line.h"

namespace exchange {

// A reply holds four bytes at most (the last one a carriage return).
constexpr int kReplyCapacity = 4;
// A reply is complete after this long without a further piece; the line waits as long for a
// greeting to end.
constexpr std::chrono::milliseconds kReplySilence = kLineSilence;

using ReplyBytes = std::array<char, kReplyCapacity>;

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

// A reply in a form only a television gives to "POWR ?": a power state ("0" or "1" and a
// carriage return) or a refusal ("ERR"). The search takes a line that answers so for the set.
bool AnswersAsTelevision(const QByteArray& reply);

// The reply as text: up to four bytes, ending at the first zero byte, carriage return included.
QString ReplyText(const ReplyBytes& reply);

// The reply as the receive events build it, piece by piece: a piece is taken whole while the
// reply stays within four bytes; one that would take it past four ends the reply as an overflow,
// and nothing is taken after that. The exchange (and so every question of the search) collects
// every reply with it, and ends it after kReplySilence without a further piece.
class ReplyCollector {
public:
    // False, taking nothing, on overflow (now or before).
    bool Add(const char* piece, int size) {
        return Take(size, [piece, size](char* into) {
            std::memcpy(into, piece, static_cast<std::size_t>(size));
        });
    }
    // Add for a piece that `read` writes straight into its place in the reply, as the port's
    // receive call does; `read` runs only for a piece that is taken.
    template <typename Read> bool Take(int size, Read&& read) {
        if (!Admit(size)) {
            return false;
        }
        if (size > 0) {
            read(ReplyBuffer.data() + ReplyLength);
            ReplyLength += size;
        }
        return true;
    }
    bool Overflowed() const { return overflowed_; }
    int Length() const { return ReplyLength; }
    const ReplyBytes& Bytes() const { return ReplyBuffer; }

private:
    bool Admit(int size);

    // The bytes in the order received; zero beyond ReplyLength.
    ReplyBytes ReplyBuffer{};
    int ReplyLength = 0;
    bool overflowed_ = false;
};

// How an exchange ended, as the result area shows it.
struct Outcome {
    QString code; // the command's code, as it was asked for
    // The reply as text, or "レスポンス異常" when there was no usable reply.
    QString text;
    // Of the reply; none when there was no usable reply (a time-out or an overflow).
    std::optional<Judgement> judgement;
};

// What a caller is told of an outcome beside its text: "ok" for "OK", "refused" for "ERR",
// "value" for a value reply, "error" when no usable reply came (a time-out, an overflow, a lost
// line) or the command went wrong before its frame; "" when no exchange was made.
enum class ResultKind { None, Ok, Refused, Value, Error };

ResultKind KindOf(const Outcome& outcome);
// "ok", "refused", "value", "error" or "".
QString ResultKindName(ResultKind kind);

// The outcome's text when no usable reply came (a time-out or an overflow).
QString NoReplyText();

Outcome MakeOutcome(const QString& code, bool failed, const ReplyBytes& reply);

} // namespace exchange
