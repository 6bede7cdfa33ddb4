/*
 * Turns how a search question ended, and the bytes it brought, into a ProbeResult, and turns the
 * stored ProbeOutcome into Japanese text. JudgeProbe comes first, while the search runs;
 * OutcomeText later reads the kept reply again to tell a refusal from a power state. OutcomeLine
 * puts the port or address before that text, and NoneAnsweredText looks at a whole list of
 * outcomes. The functions share no state.
 */
#include "ProbeOutcome.h"

#include <algorithm>

#include "Reply.h"
#include "TerminalText.h"

namespace exchange {

// Only a reply ended by silence has its bytes looked at; the other endings settle the result
// alone. A greeting counts as Silent because the far end spoke unasked: "ERR" after
// ReplyAndSilence gives Television, but after Greeting it gives Silent.
ProbeResult JudgeProbe(Ending ending, const QByteArray& reply) {
    switch (ending) {
    case Ending::Timeout:
    case Ending::LineLost:
    case Ending::Greeting:
        return ProbeResult::Silent;
    case Ending::OverlongReply:
        return ProbeResult::NotTelevision;
    case Ending::ReplyAndSilence:
        break;
    }
    return AnswersAsTelevision(reply) ? ProbeResult::Television : ProbeResult::NotTelevision;
}

QString OutcomeText(const ProbeOutcome& outcome, bool forTerminal) {
    switch (outcome.result) {
    case ProbeResult::Television: {
        // JudgeReply needs the zero-filled four-byte buffer, so the stored bytes are collected
        // again: "1" and a carriage return become those two bytes and two zeros.
        ReplyCollector reply;
        reply.Add(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
        const Judgement judged = JudgeReply(QStringLiteral("POWR"), reply.Bytes());
        if (judged.kind == ReplyKind::Refused) {
            return QStringLiteral("テレビが応答しました (ERR)");
        }
        return judged.power == 0 ? QStringLiteral("テレビが応答しました (電源 切)")
                                 : QStringLiteral("テレビが応答しました (電源 入)");
    }
    case ProbeResult::Silent:
        return QStringLiteral("応答がありません");
    case ProbeResult::NotTelevision:
        // Both values go into one arg call, so a "%2" among the received bytes is shown as it came
        // and not taken for the second placeholder.
        return QStringLiteral("テレビではない応答です: \"%1\"%2")
            .arg(BytesText(outcome.reply.substr(0, kReplyCapacity)),
                 outcome.overlong ? QStringLiteral(" (長すぎます)") : QString());
    case ProbeResult::NotOpened:
        return QStringLiteral("開けません: ") + (forTerminal
                                                     ? EscapeControls(outcome.reason)
                                                     : QString::fromStdString(outcome.reason));
    case ProbeResult::PanelsPort:
        return QStringLiteral("パネルがこのポートでテレビにつながっています");
    case ProbeResult::Stopped:
        break;
    }
    return QStringLiteral("中止しました");
}

QString NoneAnsweredText(const std::vector<ProbeOutcome>& asked) {
    const bool address = std::any_of(asked.begin(), asked.end(),
                                     [](const ProbeOutcome& o) { return !o.address.empty(); });
    const bool ports = std::any_of(asked.begin(), asked.end(),
                                   [](const ProbeOutcome& o) { return o.address.empty(); });
    const QString cable =
        QStringLiteral("ケーブル、テレビの RS-232C 設定 (通信速度 9600)、ポートの権限");
    const QString network = QStringLiteral("アドレスとポート番号、テレビのネットワーク設定 "
                                           "(ネットワークからの操作を受け付けるか)");
    // An empty list sets neither flag and so gets the cable advice.
    const QString check = address && ports ? cable + QStringLiteral("と、") + network
                          : address        ? network
                                           : cable;
    return QStringLiteral("テレビは見つかりませんでした。%1を確かめてください.").arg(check);
}

QString OutcomeLine(const ProbeOutcome& outcome, bool forTerminal) {
    if (!outcome.address.empty()) {
        const QString address = QString::fromStdString(outcome.address);
        return (forTerminal ? EscapeControls(address) : address) + QStringLiteral(": ") +
               OutcomeText(outcome, forTerminal);
    }
    return QStringLiteral("COM%1: ").arg(outcome.portNo) + OutcomeText(outcome, forTerminal);
}

} // namespace exchange
