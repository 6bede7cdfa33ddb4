/*
 * Builds the byte strings that open and set up a telnet session, and takes arriving bytes apart
 * into line data and answers owed. Feed is a state machine run byte by byte; its state, verb and
 * partial subnegotiation stay in the Decoder between calls, so a command split over two pieces is
 * finished by the next. Negotiate settles options and replies through Answer, while
 * EndSubnegotiation notes which settings the server has answered. The Decoder's option sets start
 * out holding what Offer sends, so the two must be changed together.
 */
#include "Telnet.h"

#include "CommTypes.h"

namespace telnet {

namespace {

void Command(QByteArray& out, std::uint8_t verb, std::uint8_t option) {
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(verb));
    out.append(static_cast<char>(option));
}

// Only the value is escaped: a 0xFF inside it would otherwise be read as the start of a command,
// while the framing kIac bytes must stay single to count as commands.
void ComPortCommand(QByteArray& out, std::uint8_t command, const QByteArray& value) {
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSb));
    out.append(static_cast<char>(kComPort));
    out.append(static_cast<char>(command));
    out.append(Escape(value));
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSe));
}

QByteArray Byte(std::uint8_t value) {
    return QByteArray(1, static_cast<char>(value));
}

} // namespace

QByteArray Escape(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size());
    for (const char c : data) {
        out.append(c);
        if (static_cast<std::uint8_t>(c) == kIac) {
            out.append(c);
        }
    }
    return out;
}

// COM-PORT is offered with WILL alone, because it is the client that sets the port; binary and
// go-ahead are settled for each direction separately.
QByteArray Offer() {
    QByteArray out;
    Command(out, kWill, kComPort);
    Command(out, kWill, kBinary);
    Command(out, kDo, kBinary);
    Command(out, kWill, kSuppressGoAhead);
    Command(out, kDo, kSuppressGoAhead);
    return out;
}

QByteArray LineSettings() {
    // RFC 2217's codes below are for these.
    static_assert(tvline::kParity == cpbNone && tvline::kStopBits == csb1 &&
                  tvline::kFlowCtrl == cfcNone);
    constexpr auto kBitRate = static_cast<std::uint32_t>(tvline::kBitRate);
    // The rate goes out as four bytes, highest first: 9600 is 0x2580, sent as 00 00 25 80.
    QByteArray rate;
    for (int shift = 24; shift >= 0; shift -= 8) {
        rate.append(static_cast<char>((kBitRate >> shift) & 0xFF));
    }
    QByteArray out;
    ComPortCommand(out, kSetBaudRate, rate);
    ComPortCommand(out, kSetDataSize, Byte(tvline::kDataBits));
    ComPortCommand(out, kSetParity, Byte(1));   // none
    ComPortCommand(out, kSetStopSize, Byte(1)); // one
    ComPortCommand(out, kSetControl, Byte(1));  // no flow control
    return out;
}

Decoder::Result Decoder::Feed(const QByteArray& bytes) {
    Result result;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (state_) {
        case State::Data:
            if (b == kIac) {
                state_ = State::Iac;
            } else {
                result.data.append(c);
            }
            break;
        case State::Iac:
            AfterIac(b, result.data);
            break;
        case State::Verb:
            Negotiate(verb_, b, result.reply);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == kIac) {
                state_ = State::SubIac;
            } else if (sub_.size() < kMaxSubnegotiation) {
                sub_.append(c);
            } else {
                overrun_ = true;
                sub_.clear();
                state_ = State::Data;
            }
            break;
        case State::SubIac:
            if (b == kSe) {
                EndSubnegotiation();
                state_ = State::Data;
            } else if (b == kIac) {
                sub_.append(c); // a doubled 0xFF inside the value
                state_ = State::Sub;
            } else {
                // A command inside: the subnegotiation was cut off, and this starts anew.
                sub_.clear();
                // b is neither kSe nor kIac here, so this adds no data. After IAC SB 44 101, the
                // bytes IAC DO 44 drop the partial answer and are negotiated as an ordinary DO.
                AfterIac(b, result.data);
            }
            break;
        }
        // Tested outside the switch so that the break leaves the loop; data and replies gathered
        // before the overrun are still returned.
        if (overrun_) {
            // Nothing after the overrun is read: the caller closes the connection.
            break;
        }
    }
    return result;
}

// Sets the next state in each branch, as both callers rely on it to. A doubled 0xFF becomes one
// data byte.
void Decoder::AfterIac(std::uint8_t b, QByteArray& data) {
    if (b == kIac) {
        data.append(static_cast<char>(b));
        state_ = State::Data;
    } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
        verb_ = b;
        state_ = State::Verb;
    } else if (b == kSb) {
        sub_.clear();
        state_ = State::Sub;
    } else {
        // NOP, go-ahead and the like: nothing for a serial line.
        state_ = State::Data;
    }
}

// The count covers both directions of an option and is never reset, so a ninth answer is dropped
// whatever its verb. Negotiate has changed its sets by then, so they can differ from what was last
// sent.
void Decoder::Answer(QByteArray& reply, std::uint8_t verb, std::uint8_t option) {
    if (answered_[option] >= kMaxAnswersPerOption) {
        return;
    }
    ++answered_[option];
    Command(reply, verb, option);
}

// Replies only when a request changes what the sets hold, which keeps two sides from answering
// each other endlessly. After Offer, DO 44 finds 44 in willSent_ and gets no reply; DONT 44
// removes it and gets WONT; another DO 44 then gets WILL. An unsupported option is refused once
// per direction.
void Decoder::Negotiate(std::uint8_t verb, std::uint8_t option, QByteArray& reply) {
    const bool mine = option == kComPort || option == kBinary || option == kSuppressGoAhead;
    const bool theirs = option == kBinary || option == kSuppressGoAhead || option == kEcho;
    switch (verb) {
    case kDo:
        if (option == kComPort) {
            comPortAccepted_ = true;
        }
        if (mine) {
            if (willSent_.insert(option).second) {
                Answer(reply, kWill, option);
            }
        } else if (refusedMine_.insert(option).second) {
            Answer(reply, kWont, option);
        }
        break;
    case kDont:
        if (option == kComPort) {
            comPortRefused_ = true;
        }
        if (willSent_.erase(option) > 0) {
            Answer(reply, kWont, option);
        }
        break;
    case kWill:
        if (theirs) {
            if (doSent_.insert(option).second) {
                Answer(reply, kDo, option);
            }
        } else if (refusedTheirs_.insert(option).second) {
            Answer(reply, kDont, option);
        }
        break;
    case kWont:
        // A server that will not speak COM-PORT itself cannot set its port either.
        if (option == kComPort) {
            comPortRefused_ = true;
        }
        // WONT 44 gets no reply, since COM-PORT never enters doSent_; only the refusal flag
        // records it.
        if (doSent_.erase(option) > 0) {
            Answer(reply, kDont, option);
        }
        break;
    default:
        break;
    }
}

void Decoder::EndSubnegotiation() {
    // The first byte is the option and the second the server's command code, such as 101 for the
    // bit rate. The value after them is not compared with what was asked.
    if (sub_.size() >= 2 && static_cast<std::uint8_t>(sub_[0]) == kComPort) {
        answers_.insert(static_cast<std::uint8_t>(sub_[1]));
    }
    sub_.clear();
}

} // namespace telnet
