/*
 * Runs one question per port, and one for a network address if given, each on its own thread, and
 * gathers the outcomes on the thread that owns the TvFinder. Start lays out one slot per question
 * and Ask starts its worker; the worker posts an OutcomeEvent, which event() unpacks and Done
 * files in the slot. Only questions_ and stopAsked_ are shared with the workers, under lock_;
 * outcomes_, left_ and search_ stay with the owning thread. That thread must run its event loop,
 * or no outcome arrives.
 */
#include "TvFinder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <utility>

#include "Line.h"
#include "LineProbe.h"
#include "PortInfo.h"
#include "ProbeLine.h"

namespace exchange {

namespace {

const QEvent::Type kOutcomeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One question's outcome, from its worker to the main thread.
class OutcomeEvent : public QEvent {
public:
    OutcomeEvent(std::size_t i, ProbeOutcome o, unsigned s)
        : QEvent(kOutcomeEventType), index(i), outcome(std::move(o)), search(s) {}
    std::size_t index;
    ProbeOutcome outcome;
    unsigned search;
};
using std::chrono::milliseconds;

} // namespace

ProbeOutcome ProbePort(SysIo* io, int portNo, milliseconds timeout, LineQuestion* question,
                       const std::function<void(const ProbeOutcome&)>& report) {
    ProbeOutcome outcome;
    outcome.portNo = portNo;
    // The panel's own port: asking would take it from the panel, and the panel talks to the
    // television there.
    if (probeline::HeldHere(portNo, io)) {
        outcome.result = ProbeResult::PanelsPort;
        if (report) {
            report(outcome);
        }
        return outcome;
    }
    const std::unique_ptr<TLine> line = probeline::Make(portNo, io);
    LineQuestion own;
    // The question works on a line and its outcome is relabelled here with the COM number and no
    // address, because Found and OutcomeLine take an empty address to mean a port. The returned
    // copy gets the same treatment below.
    auto told = [portNo, &report](ProbeOutcome o) {
        o.portNo = portNo;
        o.address.clear();
        if (report) {
            report(o);
        }
    };
    outcome = (question ? *question : own).Ask(*line, timeout, told);
    outcome.portNo = portNo;
    outcome.address.clear();
    return outcome;
}

std::vector<int> PortsToAsk() {
    std::vector<int> ports;
    for (const portinfo::Description& d : portinfo::NamedPorts()) {
        ports.push_back(d.portNo);
    }
    return ports;
}

TvFinder::TvFinder(SysIo* io, QObject* parent) : QObject(parent), Io(io) {}

TvFinder::~TvFinder() {
    Join();
}

// Stop comes before the waits so that they need not last until each question times out. The
// workers use this object's lock and lists, so the destructor must come through here before the
// members go.
void TvFinder::Join() {
    Stop();
    for (const std::unique_ptr<QThread>& worker : workers_) {
        worker->wait();
    }
    workers_.clear();
}

void TvFinder::Start(const std::vector<int>& ports, milliseconds timeout,
                     const LineMaker& address) {
    Join();
    // Outcomes the joined workers posted may still be in the event queue. They carry the old
    // number, so Done drops them instead of counting them against the new search.
    ++search_;
    outcomes_.assign(ports.size(), ProbeOutcome{});
    for (std::size_t i = 0; i < ports.size(); ++i) {
        outcomes_[i].portNo = ports[i];
    }
    // The address takes the slot after the ports: with ports 3 and 5 it has index 2, and left_
    // starts at 3.
    if (address) {
        outcomes_.emplace_back();
    }
    left_ = static_cast<int>(outcomes_.size());
    {
        // Join has just set this flag through Stop; left set, it would stop every new question as
        // it registers.
        std::lock_guard lock(lock_);
        stopAsked_ = false;
    }
    // No worker will post anything here, so Finished is queued: it comes after Start has returned,
    // as it does for a search with questions.
    if (outcomes_.empty()) {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT Finished(); }, Qt::QueuedConnection);
        return;
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Everything is captured by value, because the worker outlives this call and its reference
        // parameters.
        Ask(i, [io = Io, port = ports[i], timeout](LineQuestion& question, const Report& report) {
            return ProbePort(io, port, timeout, &question, report);
        });
    }
    if (address) {
        Ask(ports.size(), [address, timeout](LineQuestion& question, const Report& report) {
            const std::unique_ptr<TLine> line = address();
            return question.Ask(*line, timeout, report);
        });
    }
}

void TvFinder::Ask(std::size_t index,
                   std::function<ProbeOutcome(LineQuestion&, const Report&)> ask) {
    // Read here, before the thread starts, so that the worker never touches search_ or outcomes_.
    const unsigned search = search_;
    const int portNo = outcomes_[index].portNo;
    std::unique_ptr<QThread> worker(
        QThread::create([this, index, search, portNo, ask = std::move(ask)] {
            bool posted = false;
            auto post = [&](const ProbeOutcome& outcome) {
                QEvent* done;
                {
                    std::lock_guard lock(lock_);
                    done = new OutcomeEvent(index, outcome, search);
                }
                // The queue takes ownership of the event. Posting is done outside lock_, which
                // event() takes on the other thread.
                QCoreApplication::postEvent(this, done);
                posted = true;
            };
            // Lives on the worker's stack while questions_ points to it, so it is taken off the
            // list under lock_ before it goes out of scope. Stop holds the same lock while it
            // calls each question.
            LineQuestion question;
            {
                std::lock_guard lock(lock_);
                questions_.push_back(&question);
                // A stop that came before the question was there.
                if (stopAsked_) {
                    question.Stop();
                }
            }
            try {
                // The returned outcome is not used: only what is reported through post reaches
                // Done and lowers left_.
                ask(question, post);
            } catch (const std::exception& error) {
                // An error after the report, such as one while the line closes, must not post a
                // second outcome, or left_ would be lowered twice for one question.
                if (!posted) {
                    ProbeOutcome outcome;
                    outcome.portNo = portNo;
                    outcome.result = ProbeResult::NotOpened;
                    outcome.reason = error.what();
                    post(outcome);
                }
            }
            std::lock_guard lock(lock_);
            questions_.erase(std::find(questions_.begin(), questions_.end(), &question));
        }));
    worker->setObjectName(portNo > 0 ? QStringLiteral("TvFinderCOM%1").arg(portNo)
                                     : QStringLiteral("TvFinderAddress"));
    worker->start();
    workers_.push_back(std::move(worker));
}

bool TvFinder::event(QEvent* e) {
    std::unique_lock lock(lock_);
    if (e->type() != kOutcomeEventType) {
        lock.unlock();
        return QObject::event(e);
    }
    auto* done = static_cast<OutcomeEvent*>(e);
    const std::size_t index = done->index;
    const ProbeOutcome outcome = done->outcome;
    const unsigned search = done->search;
    // Released before Done, whose signals may run slots that call Stop or Start; both take lock_,
    // which is not recursive. The branch above unlocks for the same reason.
    lock.unlock();
    Done(index, outcome, search);
    return true;
}

void TvFinder::Stop() {
    std::lock_guard lock(lock_);
    // Set as well as stopping the listed questions, for a worker that has started but not yet
    // registered its own. Nothing is waited for here.
    stopAsked_ = true;
    for (LineQuestion* question : questions_) {
        question->Stop();
    }
}

void TvFinder::Done(std::size_t index, const ProbeOutcome& outcome, unsigned search) {
    if (search != search_ || index >= outcomes_.size()) {
        return;
    }
    outcomes_[index] = outcome;
    --left_;
    Q_EMIT PortDone(outcome.portNo);
    // The workers are joined at the next search or the end, not here: each posts its outcome
    // before it closes its line, and the panel's thread must not wait for a close.
    if (left_ == 0) {
        Q_EMIT Finished();
    }
}

std::optional<int> TvFinder::PanelsPort() const {
    for (const ProbeOutcome& o : outcomes_) {
        if (o.result == ProbeResult::PanelsPort) {
            return o.portNo;
        }
    }
    return std::nullopt;
}

bool TvFinder::FoundAtAddress() const {
    return std::any_of(outcomes_.begin(), outcomes_.end(), [](const ProbeOutcome& o) {
        return !o.address.empty() && o.result == ProbeResult::Television;
    });
}

// The lowest number wins whatever the order asked: if COM7 and COM3 both answer, the result is 3.
// The address is passed over, having no COM number.
std::optional<int> TvFinder::Found() const {
    std::optional<int> found;
    for (const ProbeOutcome& o : outcomes_) {
        if (o.result == ProbeResult::Television && o.address.empty() &&
            (!found || o.portNo < *found)) {
            found = o.portNo;
        }
    }
    return found;
}

std::vector<ProbeOutcome> FindTelevision(const std::vector<int>& ports, milliseconds timeout,
                                         SysIo* io) {
    TvFinder finder(io);
    QEventLoop loop;
    QObject::connect(&finder, &TvFinder::Finished, &loop, &QEventLoop::quit);
    finder.Start(ports, timeout);
    // Outcomes reach the finder only through this thread's event queue, so Finished cannot be
    // emitted before exec, however fast the workers are. With nothing to ask, exec is skipped and
    // the queued Finished is delivered by processEvents.
    if (finder.Running()) {
        loop.exec();
    } else {
        QCoreApplication::processEvents();
    }
    return finder.Outcomes();
}

} // namespace exchange
