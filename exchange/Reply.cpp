/*
 * Gives raw reply bytes their meaning: a refusal, an acceptance or a value, with the text to show.
 * Admit keeps the collected bytes within the buffer that JudgeReply reads. MakeOutcome leaves the
 * judgement out of a failed exchange, and KindOf reads that absence as an error.
 */
#include "Reply.h"

#include <algorithm>
#include <cstdint>

#include "Cp932.h"
#include "Frame.h"

namespace exchange {

namespace {

// The value of a reply byte as the television's digit arithmetic sees it.
int SignedDigit(char byte) {
    // The cast fixes the sign whatever plain char is: 0xB1 counts as -79 and gives -127.
    return static_cast<std::int8_t>(byte) - '0';
}

QByteArray Bytes(const ReplyBytes& reply) {
    const auto end = std::find(reply.begin(), reply.end(), '\0');
    return QByteArray(reply.data(), static_cast<int>(end - reply.begin()));
}

} // namespace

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
    const QString command = code.left(kFieldWidth);
    if (command == u"VOLM") {
        // The place of the carriage return tells one digit from two: "7\r" gives 7, "35\r" gives
        // 10 * 3 + 5 = 35.
        judgement.volume = reply[1] == '\r' ? SignedDigit(reply[0])
                                            : 10 * SignedDigit(reply[0]) + SignedDigit(reply[1]);
    } else if (command == u"POWR") {
        judgement.power = reply[0] == '0' ? 0 : 1;
    }
    return judgement;
}

bool AnswersAsTelevision(const QByteArray& reply) {
    // The power forms must match in full length, so "0" alone is no answer; "ERR" needs only to
    // lead.
    return reply == "0\r" || reply == "1\r" || reply.startsWith("ERR");
}

QString ReplyText(const ReplyBytes& reply) {
    return FromCp932(Bytes(reply));
}

bool ReplyCollector::Admit(int size) {
    if (overflowed_ || size < 0) {
        return false;
    }
    // Compared with the room left, so that no sum can overflow: with three bytes held, a piece of
    // two exceeds the one free.
    if (size > kReplyCapacity - ReplyLength) {
        overflowed_ = true;
        return false;
    }
    return true;
}

ResultKind KindOf(const Outcome& outcome) {
    if (!outcome.judgement) {
        return ResultKind::Error;
    }
    switch (outcome.judgement->kind) {
    case ReplyKind::Refused:
        return ResultKind::Refused;
    case ReplyKind::Accepted:
        return ResultKind::Ok;
    case ReplyKind::Value:
        break;
    }
    return ResultKind::Value;
}

QString ResultKindName(ResultKind kind) {
    switch (kind) {
    case ResultKind::Ok:
        return QStringLiteral("ok");
    case ResultKind::Refused:
        return QStringLiteral("refused");
    case ResultKind::Value:
        return QStringLiteral("value");
    case ResultKind::Error:
        return QStringLiteral("error");
    case ResultKind::None:
        break;
    }
    return QString();
}

QString NoReplyText() {
    return QStringLiteral("レスポンス異常");
}

Outcome MakeOutcome(const QString& code, bool failed, const ReplyBytes& reply) {
    if (failed) {
        return {code, NoReplyText(), std::nullopt};
    }
    return {code, ReplyText(reply), JudgeReply(code, reply)};
}

} // namespace exchange
