// The judging of a reply that comes in arbitrary pieces: the pieces are collected as the receive
// events bring them (at most four bytes; a piece that overflows ends the reply), and what was
// collected is judged against the command's code, as the exchange does after 100 ms of silence.

#include <QString>

#include <array>
#include <cstring>

#include "FuzzInput.h"
#include "Reply.h"

namespace {

const std::array<QString, 4> kCodes = {QStringLiteral("VOLM"), QStringLiteral("POWR"),
                                       QStringLiteral("MUTE"), QStringLiteral("VOLMX")};

// The volume a value reply can give: each byte counts as a signed 8-bit number less '0'.
constexpr int kLowestVolume = 11 * (-128 - '0');
constexpr int kHighestVolume = 11 * (127 - '0');

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString& code = kCodes[input.byte() % kCodes.size()];

    exchange::ReplyCollector reply;
    int offered = 0;
    while (!input.empty() && !reply.Overflowed()) {
        // A receive event brings at least one byte; a flood may bring many.
        const std::string_view piece = input.take(1 + input.byte() % 16);
        offered += static_cast<int>(piece.size());
        const bool taken = reply.Add(piece.data(), static_cast<int>(piece.size()));
        fuzz::Check(taken == (offered <= exchange::kReplyCapacity), "overflow misjudged");
    }

    const exchange::ReplyBytes& bytes = reply.Bytes();
    fuzz::Check(reply.Length() >= 0 && reply.Length() <= exchange::kReplyCapacity,
                "reply length out of range");
    for (int i = reply.Length(); i < exchange::kReplyCapacity; ++i) {
        fuzz::Check(bytes[static_cast<std::size_t>(i)] == '\0', "bytes beyond the reply");
    }
    if (reply.Overflowed() || reply.Length() == 0) {
        return 0; // the panel shows its response error without judging anything
    }

    fuzz::Check(exchange::ReplyText(bytes).size() <= reply.Length(), "text longer than reply");
    const exchange::Judgement judgement = exchange::JudgeReply(code, bytes);
    const bool refused = std::memcmp(bytes.data(), "ERR", 3) == 0;
    const bool accepted = !refused && std::memcmp(bytes.data(), "OK", 2) == 0;
    fuzz::Check((judgement.kind == exchange::ReplyKind::Refused) == refused, "refusal misjudged");
    fuzz::Check((judgement.kind == exchange::ReplyKind::Accepted) == accepted, "OK misjudged");
    const bool value = !refused && !accepted;
    const QString command = code.left(4);
    fuzz::Check(judgement.volume.has_value() == (value && command == u"VOLM"), "volume misread");
    fuzz::Check(judgement.power.has_value() == (value && command == u"POWR"), "power misread");
    if (judgement.volume) {
        fuzz::Check(*judgement.volume >= kLowestVolume && *judgement.volume <= kHighestVolume,
                    "volume out of its range");
    }
    if (judgement.power) {
        fuzz::Check(*judgement.power == (bytes[0] == '0' ? 0 : 1), "power misread");
    }
    return 0;
}
