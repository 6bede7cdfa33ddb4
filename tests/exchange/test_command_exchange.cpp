// The exchange on its own, with no window, over each line: a real serial component on a
// pseudo-terminal, and the network line on a loopback port, with the simulated television behind
// it. What a host learns from its signals, and in which order: the same on both lines.

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CommX.h"
#include "CommandExchange.h"
#include "NetLine.h"
#include "Pump.h"
#include "SerialLine.h"
#include "Traffic.h"
#include "TvSimFixture.h"

using namespace std::chrono_literals;

namespace {

// An exchange on a port, with every signal and callback written into one log. The exchange takes
// the port's receive event and its timers itself.
enum class LineKind { Serial, Network };

class ExchangeTest : public orbeltest::TvSimTest, public ::testing::WithParamInterface<LineKind> {
protected:
    // The simulator's options for the line under test: on the network, a free loopback port.
    tvsim::Options defaultOptions() const {
        tvsim::Options o = TvSimTest::defaultOptions();
        if (GetParam() == LineKind::Network) {
            o.listen = "127.0.0.1:0";
        }
        return o;
    }

    void SetUp() override {
        TvSimTest::SetUp();
        if (GetParam() == LineKind::Network) {
            startSim(defaultOptions());
            auto net = std::make_unique<TNetLine>();
            net->SetAddress(QString::fromStdString(sim().address()));
            line_ = std::move(net);
        } else {
            comm_ = std::make_unique<TCommX>();
            comm_->SetFlowCtrl(cfcNone);
            comm_->SetPortNo(kPort);
            line_ = std::make_unique<TSerialLine>(comm_.get());
        }
        exchange_ = std::make_unique<exchange::CommandExchange>(line_.get());
        exchange_->ReportError = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log(QStringLiteral("error ") + QString::fromUtf8(e.what()));
            }
        };
        QObject::connect(exchange_.get(), &exchange::CommandExchange::ExchangeStarted,
                         [this](const QString& code, const QString& parameter) {
                             log("started " + code + ' ' + parameter);
                         });
        QObject::connect(exchange_.get(), &exchange::CommandExchange::ExchangeEnded,
                         [this](const exchange::Outcome& o) {
                             QString judged = QStringLiteral("none");
                             if (o.judgement && o.judgement->volume) {
                                 judged = QStringLiteral("volume %1").arg(*o.judgement->volume);
                             } else if (o.judgement && o.judgement->power) {
                                 judged = QStringLiteral("power %1").arg(*o.judgement->power);
                             } else if (o.judgement) {
                                 judged = o.judgement->kind == exchange::ReplyKind::Accepted
                                              ? QStringLiteral("accepted")
                                              : QStringLiteral("other");
                             }
                             log("ended " + o.code + ' ' + o.text + ' ' + judged);
                         });
        QObject::connect(exchange_.get(), &exchange::CommandExchange::Idle,
                         [this] { log(QStringLiteral("idle")); });
        exchange_->SetReplyTimeout(500);
        line_->Open();
    }
    void TearDown() override {
        line_->Close();
        exchange_.reset();
        line_.reset();
        comm_.reset();
        TvSimTest::TearDown();
    }

    void log(const QString& line) { log_.push_back(line.toStdString()); }
    exchange::CommandExchange::CommandDone logDone(const char* name) {
        return [this, name](const std::optional<QString>& outcome) {
            log(QStringLiteral("done %1 %2")
                    .arg(QString::fromLatin1(name), outcome ? *outcome : QStringLiteral("-")));
        };
    }
    bool waitForLog(std::size_t lines) {
        return pumpUntil([&] { return log_.size() >= lines; }, kWait);
    }

    std::unique_ptr<TCommX> comm_;
    std::unique_ptr<TLine> line_;
    std::unique_ptr<exchange::CommandExchange> exchange_;
    std::vector<std::string> log_;
};

// What a host's slot of the end throws reaches the error sink only once the next request has
// started, so that no caller waits behind it; a handler's own error goes there too. The exchange
// lets go of the port's receive event when it goes.
TEST_P(ExchangeTest, ErrorsOfTheEndReachTheSinkAfterTheNextRequestStarted) {
    bool thrown = false;
    QObject::connect(exchange_.get(), &exchange::CommandExchange::ExchangeEnded,
                     [this, &thrown](const exchange::Outcome&) {
                         exchange_->Guarded([&thrown] {
                             if (!std::exchange(thrown, true)) {
                                 throw std::runtime_error("shown late");
                             }
                         });
                     });
    exchange_->QueueCommand(QStringLiteral("POWR"), QStringLiteral("?"), logDone("power"));
    exchange_->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"), logDone("volume"));
    ASSERT_TRUE(waitForLog(8));
    const std::vector<std::string> expected = {
        "started POWR ?",   "ended POWR 1\r power 1",    "done power 1\r",   "started VOLM ?",
        "error shown late", "ended VOLM 20\r volume 20", "done volume 20\r", "idle"};
    EXPECT_EQ(log_, expected);

    // Outside a handler of the exchange, at once.
    exchange_->Guarded([] { throw std::runtime_error("at once"); });
    EXPECT_EQ(log_.back(), "error at once");

    ASSERT_TRUE(line_->OnReceive);
    exchange_.reset();
    EXPECT_FALSE(line_->OnReceive);
}

// Queued requests run in order, one at a time; each one's end is announced before its caller
// hears of it, and the exchange is idle only once the queue is empty.
TEST_P(ExchangeTest, QueuedRequestsRunInOrderAndAnnounceTheirOutcomes) {
    exchange_->QueueCommand(QStringLiteral("POWR"), QStringLiteral("?"), logDone("power"));
    exchange_->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"), logDone("volume"));
    exchange_->QueueCommand(QStringLiteral("MUTE"), QStringLiteral("0"), logDone("mute"));
    ASSERT_TRUE(waitForLog(10));
    const std::vector<std::string> expected = {"started POWR ?",
                                               "ended POWR 1\r power 1",
                                               "done power 1\r",
                                               "started VOLM ?",
                                               "ended VOLM 20\r volume 20",
                                               "done volume 20\r",
                                               "started MUTE 0",
                                               "ended MUTE OK\r accepted",
                                               "done mute OK\r",
                                               "idle"};
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(sim().frames(), (std::vector<std::string>{"POWR?   \r", "VOLM?   \r", "MUTE0   \r"}));
    // Only a waiting caller's outcome is kept for it.
    EXPECT_EQ(exchange_->TakeLastOutcome(), std::nullopt);
    exchange_->SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    EXPECT_EQ(exchange_->TakeLastOutcome(), QStringLiteral("1\r"));
    EXPECT_EQ(exchange_->TakeLastOutcome(), std::nullopt);
}

// A time-out is announced as a response error with nothing to judge. Abandoned requests, the
// running one and the waiting one, end with no outcome and no announcement, and nothing more
// goes out.
TEST_P(ExchangeTest, TimeOutAndAbandonedRequests) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    sim().setOptions(o);
    exchange_->SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    EXPECT_EQ(exchange_->TakeLastOutcome(), QStringLiteral("レスポンス異常"));
    const std::vector<std::string> timedOut = {"started POWR ?", "ended POWR レスポンス異常 none",
                                               "idle"};
    EXPECT_EQ(log_, timedOut);

    log_.clear();
    exchange_->SetReplyTimeout(60000);
    exchange_->QueueCommand(QStringLiteral("VOLM"), QStringLiteral("?"), logDone("volume"));
    exchange_->QueueCommand(QStringLiteral("MUTE"), QStringLiteral("0"), logDone("mute"));
    exchange_->AbandonExchanges();
    exchange_->QueueCommand(QStringLiteral("POWR"), QStringLiteral("0"), logDone("late"));
    exchange_->SendCommand(QStringLiteral("POWR"), QStringLiteral("1"));
    const std::vector<std::string> abandoned = {"started VOLM ?", "done volume -", "done mute -",
                                                "done late -"};
    EXPECT_EQ(log_, abandoned);
    EXPECT_FALSE(exchange_->RxStartTmr->isActive());
    ASSERT_TRUE(sim().waitForFrames(2, kWait));
    EXPECT_EQ(sim().frames().back(), "VOLM?   \r");
}

// What the traffic categories print for one exchange of each ending, and what the exchange
// tells its watchers. Messages are captured through Qt's handler; with the categories off,
// nothing of ours is printed.
struct TrafficMessages {
    static inline std::vector<std::string> lines;
    static void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category && std::string(context.category).rfind("orbel.", 0) == 0) {
            lines.push_back(std::string(context.category) + ": " + text.toStdString());
        }
    }
};

struct EndingCase {
    const char* name;
    bool silent;
    int overlong;
    const char* expectedEnding;
    std::vector<std::string> linePrefixes; // what orbel.line prints, in order, up to the times
    const char* outcome;
};

TEST_P(ExchangeTest, TrafficCategoriesTellEachEnding) {
    const std::vector<EndingCase> cases = {
        {"reply",
         false,
         0,
         "reply and silence",
         {"orbel.line: frame written \"POWR?   \\r\" [50 4f 57 52 3f 20 20 20 0d]",
          "orbel.line: reply read \"1\\r\" [31 0d] after "},
         "1\\r"},
        {"silent",
         true,
         0,
         "time-out",
         {"orbel.line: frame written \"POWR?   \\r\" [50 4f 57 52 3f 20 20 20 0d]"},
         "レスポンス異常"},
        {"overlong",
         false,
         6,
         "over-long reply",
         {"orbel.line: frame written \"POWR?   \\r\" [50 4f 57 52 3f 20 20 20 0d]",
          "orbel.line: reply read "},
         "レスポンス異常"},
    };
    std::vector<exchange::ExchangeRecord> records;
    QObject::connect(exchange_.get(), &exchange::CommandExchange::Exchanged,
                     [&records](const exchange::ExchangeRecord& r) { records.push_back(r); });
    const QtMessageHandler previous = qInstallMessageHandler(&TrafficMessages::capture);
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        tvsim::Options o = defaultOptions();
        o.silent = c.silent;
        o.overlong = c.overlong;
        sim().setOptions(o);
        records.clear();

        // Off: the exchange prints nothing of ours.
        QLoggingCategory::setFilterRules(QString());
        TrafficMessages::lines.clear();
        exchange_->SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
        EXPECT_TRUE(TrafficMessages::lines.empty());

        QLoggingCategory::setFilterRules(QStringLiteral("orbel.*=true"));
        exchange_->SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
        QLoggingCategory::setFilterRules(QString());
        const std::vector<std::string> lines = TrafficMessages::lines;
        ASSERT_GE(lines.size(), c.linePrefixes.size() + 1);
        for (std::size_t i = 0; i < c.linePrefixes.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.linePrefixes[i], 0), 0u) << lines[i];
            if (i > 0) {
                EXPECT_NE(lines[i].find(" ms"), std::string::npos) << lines[i];
            }
        }
        const std::string exchangeLine = "orbel.exchange: exchange POWR ?: " +
                                         QString::fromUtf8(c.outcome)
                                             .replace(QStringLiteral("\\r"), QStringLiteral("\r"))
                                             .toStdString() +
                                         " (" + c.expectedEnding + ", ";
        EXPECT_EQ(lines.back().rfind(exchangeLine, 0), 0u) << lines.back();

        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].code, QStringLiteral("POWR"));
        EXPECT_EQ(records[1].parameter, QStringLiteral("?"));
        EXPECT_STREQ(exchange::EndingText(records[1].ending), c.expectedEnding);
        if (c.silent) {
            EXPECT_TRUE(records[1].reply.isEmpty());
            EXPECT_GE(records[1].duration, 500ms);
        }
    }
    qInstallMessageHandler(previous);
}

// A parameter or reply may hold what a script, the settings file or the line put there: with
// the program's escaping in place, no control byte of any field reaches the log raw.
TEST_P(ExchangeTest, TrafficCategoriesEscapeEveryField) {
    tvsim::Options o = defaultOptions();
    o.overlong = 0;
    sim().setOptions(o);
    TrafficMessages::lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&TrafficMessages::capture);
    exchange::InstallLogEscaping();
    QLoggingCategory::setFilterRules(QStringLiteral("orbel.*=true"));
    exchange_->SendCommand(QStringLiteral("V\x1bLM"), QStringLiteral("\x1b]0;\u009b"));
    qCDebug(lcBus).noquote() << QStringLiteral("Send(\"\rX\u2028\")");
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    ASSERT_GE(TrafficMessages::lines.size(), 3u);
    for (const std::string& line : TrafficMessages::lines) {
        const QString text = QString::fromStdString(line);
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](QChar c) {
            return c.category() == QChar::Other_Control || c == QChar::LineSeparator;
        })) << line;
    }
    const std::string& exchangeLine = TrafficMessages::lines[TrafficMessages::lines.size() - 2];
    EXPECT_EQ(exchangeLine.rfind("orbel.exchange: exchange V\\x1bLM \\x1b]0;\\x9b: ", 0), 0u)
        << exchangeLine;
    EXPECT_EQ(TrafficMessages::lines.back(), "orbel.bus: Send(\"\\rX\\u2028\")");
}

// A line still lost as the exchange begins: nothing goes out, and the log says why it ended.
TEST_P(ExchangeTest, TrafficCategoriesTellALostLine) {
    const QString lost = QStringLiteral("COM1 との接続が切れました.");
    exchange_->LineCheck = [&lost]() -> std::optional<QString> { return lost; };
    std::vector<exchange::ExchangeRecord> records;
    QObject::connect(exchange_.get(), &exchange::CommandExchange::Exchanged,
                     [&records](const exchange::ExchangeRecord& r) { records.push_back(r); });
    TrafficMessages::lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&TrafficMessages::capture);
    QLoggingCategory::setFilterRules(QStringLiteral("orbel.*=true"));
    exchange_->SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    ASSERT_EQ(TrafficMessages::lines.size(), 1u);
    EXPECT_EQ(TrafficMessages::lines[0].rfind(
                  "orbel.exchange: exchange POWR ?: " + lost.toStdString() + " (line lost, ", 0),
              0u)
        << TrafficMessages::lines[0];
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ending, exchange::Ending::LineLost);
    EXPECT_TRUE(sim().frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, ExchangeTest,
                         ::testing::Values(LineKind::Serial, LineKind::Network),
                         [](const auto& info) {
                             return info.param == LineKind::Serial ? "Serial" : "Network";
                         });

} // namespace
