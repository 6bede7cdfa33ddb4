#pragma once
// What one question of the television search found, the one judge of it whichever line asked,
// and the outcome in words. No line, no thread.

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "Traffic.h"

namespace exchange {

enum class ProbeResult {
    Television,    // a power state or "ERR"
    Silent,        // no first byte within the time-out
    NotTelevision, // a reply of another form, or longer than four bytes
    NotOpened,     // the port would not open (reason says why)
    PanelsPort,    // this program's panel has the port open: not asked
    Stopped,       // the search was stopped first
};

struct ProbeOutcome {
    int portNo = 0;
    ProbeResult result = ProbeResult::Stopped;
    std::string reply;     // the bytes received, as they came
    bool overlong = false; // the reply grew past four bytes
    std::string reason;    // NotOpened: why, and what to do
    std::string address;   // a network line's, as the user names it; empty for COMn
};

// The one judge of a search's question, whichever line asked it: how its exchange ended and the
// reply collected (ReplyCollector) until then.
ProbeResult JudgeProbe(Ending ending, const QByteArray& reply);

// The outcome in words: "テレビが応答しました (電源 入)", "応答がありません", ... The reply is
// always shown escaped (BytesText); forTerminal escapes the reason too (EscapeControls), for a
// terminal.
QString OutcomeText(const ProbeOutcome& outcome, bool forTerminal = false);
// "COMn: " (or the network address and ": ") and the outcome in words.
QString OutcomeLine(const ProbeOutcome& outcome, bool forTerminal = false);

// The line shown when no television answered, with what to check for what was asked: the
// cable, the set's RS-232C settings and the port's rights for ports; the address, its port and
// the set's network control setting for a network address.
QString NoneAnsweredText(const std::vector<ProbeOutcome>& asked);

} // namespace exchange
