// The reply as the program receives it: the exchange's receive handler, called as the port's
// receive event calls it, takes the bytes through the port's receive call, piece by piece; the
// exchange then ends by the 100 ms of silence (or the first-byte time-out), called as the timers
// call it. The line is the one stand-in: a line whose receive call hands out the piece that
// has "come". A real pseudo-terminal would cost each run milliseconds of line and of hand-offs
// between threads, and the kernel would cut the pieces, not the fuzzer.
//
// The properties hold whatever the judging rule says: never more than four bytes taken; a piece
// that takes the reply past four ends the exchange at once, with no reply, and nothing is taken
// after it; the same bytes cut differently end the same way; "OK" and "ERR" replies are judged
// the same whatever follows their carriage return.

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CommandExchange.h"
#include "FuzzInput.h"
#include "Line.h"

namespace {

const std::array<QString, 4> kCodes = {QStringLiteral("VOLM"), QStringLiteral("POWR"),
                                       QStringLiteral("MUTE"), QStringLiteral("VOLMX")};

// Never opened: the frame goes nowhere, and the receive call hands out what the fuzzer put on
// the "line".
class PiecePort : public TLine {
public:
    std::string line;      // come and not yet taken
    std::size_t taken = 0; // by the exchange, in all
    void Open() override {}
    void Close() override {}
    bool IsOpen() const override { return false; }
    bool Write(const char*, int, const std::function<bool()>&) override { return false; }
    int Read(char* buffer, int size) override {
        fuzz::Check(size >= 0 && static_cast<std::size_t>(size) <= line.size(),
                    "asked for bytes that had not come");
        std::memcpy(buffer, line.data(), static_cast<std::size_t>(size));
        line.erase(0, static_cast<std::size_t>(size));
        taken += static_cast<std::size_t>(size);
        return size;
    }
    void ClearReceived() override {}
    std::string OpenFailure() const override { return {}; }
    QString Name() const override { return QStringLiteral("COM1"); }
};

struct Ending {
    QString text;
    std::optional<exchange::Judgement> judgement;
};

bool SameJudgement(const std::optional<exchange::Judgement>& a,
                   const std::optional<exchange::Judgement>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->kind == b->kind && a->volume == b->volume && a->power == b->power);
}

// One exchange of `code` whose reply comes as `bytes` cut into `pieces`.
Ending Exchange(const QString& code, const std::string& bytes,
                const std::vector<std::size_t>& pieces) {
    PiecePort port;
    exchange::CommandExchange exchange(&port);
    std::optional<Ending> ended;
    QObject::connect(&exchange, &exchange::CommandExchange::ExchangeEnded,
                     [&](const exchange::Outcome& outcome) {
                         fuzz::Check(!ended, "one exchange ended twice");
                         ended = Ending{outcome.text, outcome.judgement};
                     });
    exchange.QueueCommand(code, QStringLiteral("?"), [](const std::optional<QString>&) {});

    std::size_t offered = 0;
    for (const std::size_t size : pieces) {
        const bool endedBefore = ended.has_value();
        const std::size_t takenBefore = port.taken;
        port.line.append(bytes, offered, size);
        offered += size;
        exchange.CommReceive(&port, static_cast<int>(port.line.size()));
        fuzz::Check(port.taken <= 4, "more than four bytes taken");
        if (endedBefore) {
            fuzz::Check(port.taken == takenBefore, "bytes taken after the overflow");
        }
        if (offered > 4) {
            fuzz::Check(ended && !ended->judgement, "an overflow did not end the exchange at once");
        }
        port.line.clear(); // the handler's clearing of the input, on a port that was never open
    }
    if (!ended) {
        if (offered == 0) {
            exchange.RxStartTmrTimer();
        } else {
            exchange.RxEndTmrTimer();
        }
    }
    fuzz::Check(ended.has_value(), "the exchange did not end");
    return *ended;
}

// Cuts `length` bytes into pieces of one to eight bytes, as the input says.
std::vector<std::size_t> Cuts(fuzz::Input& input, std::size_t length) {
    std::vector<std::size_t> pieces;
    while (length > 0) {
        const std::size_t piece = std::min<std::size_t>(length, 1 + input.byte() % 8);
        pieces.push_back(piece);
        length -= piece;
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The exchange's timers need the application's event dispatcher, though they never fire.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString& code = kCodes[input.byte() % kCodes.size()];
    const std::string bytes(input.take(input.byte() % 12));
    const std::vector<std::size_t> first = Cuts(input, bytes.size());
    const std::vector<std::size_t> second = Cuts(input, bytes.size());

    const Ending ending = Exchange(code, bytes, first);
    const Ending again = Exchange(code, bytes, second);
    fuzz::Check(ending.text == again.text && SameJudgement(ending.judgement, again.judgement),
                "the same bytes cut differently ended differently");

    if (bytes.size() <= 4) {
        fuzz::Check(ending.judgement.has_value() == !bytes.empty(),
                    "a reply within four bytes was not judged");
        for (const std::string prefix : {"OK\r", "ERR\r"}) {
            if (bytes.compare(0, prefix.size(), prefix) == 0) {
                const Ending plain = Exchange(code, prefix, {prefix.size()});
                fuzz::Check(SameJudgement(ending.judgement, plain.judgement),
                            "what follows the carriage return changed the judgement");
                fuzz::Check(plain.judgement->kind == (prefix == "OK\r"
                                                          ? exchange::ReplyKind::Accepted
                                                          : exchange::ReplyKind::Refused),
                            "\"OK\" or \"ERR\" misjudged");
            }
        }
    }
    return 0;
}
