/*
 * Runs a simulated television behind a pseudo-terminal or a loopback TCP listener. One I/O thread
 * repeats step(): it queues what is due, writes it, polls the wake eventfd, the line and a third
 * descriptor, and reads what came. Received bytes pass through the login gate, if there is one,
 * and the frame reader to handle(), whose reply waits in `pending` until due and then moves to
 * `unsent`. The public methods share this state under one mutex, which the thread releases around
 * poll(); they wake it through the eventfd and wait for results on the condition variable. The
 * constructor validates and opens the line before it starts the thread, and stop() joins the
 * thread before it closes the line.
 */
#include "TvSim.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetLink.h"
#include "PortName.h"
#include "PtyLink.h"

namespace tvsim {

namespace {

using Clock = std::chrono::steady_clock;

// A controller that never reads must not make the simulator hoard memory.
constexpr std::size_t kMaxUnsent = 64 * 1024;

std::string timeStamp() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // "HH:MM:SS.mmm" and its terminator take 13 bytes; snprintf would cut a longer text rather
    // than write past the buffer.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms.count()));
    return buf;
}

} // namespace

// Throws at the first rule broken, so the order of the checks decides which message a caller sees.
// The constructor calls it before anything is opened, setOptions() before anything is changed.
void validate(const Options& o) {
    auto bad = [](const std::string& what) { throw std::invalid_argument("tvsim: " + what); };
    if (o.port < 1) {
        bad("port must be 1 or more");
    }
    if (o.power != 0 && o.power != 1) {
        bad("power must be 0 or 1");
    }
    if (o.volume < 0 || o.volume > 60) {
        bad("volume must be 0..60");
    }
    if (o.replyDelay.count() < 0 || o.splitGap.count() < 0 || o.unsolicitedEvery.count() < 0) {
        bad("times must not be negative");
    }
    if (o.splitAt < 0) {
        bad("split-at must not be negative");
    }
    // 0 turns the fault off. "ERR\r", the longest normal reply, has 4 bytes, so 5 is the first
    // length that is too long.
    if (o.overlong < 0 || (o.overlong > 0 && o.overlong < 5)) {
        bad("an over-long reply has 5 bytes or more");
    }
    if (o.flood < 0) {
        bad("flood must not be negative");
    }
    if (o.hangupAfter < 0) {
        bad("hangup-after must not be negative");
    }
    if (o.unsolicitedEvery.count() > 0 && o.unsolicitedText.empty()) {
        bad("unsolicited text must not be empty");
    }
    // Called for its exception alone; the constructor parses the address again when it opens the
    // listener. On the terminal nothing reads the login, banner or idle-close options, so they are
    // refused instead of being ignored.
    if (!o.listen.empty()) {
        parseListenAddress(o.listen);
    } else if (!o.loginName.empty() || o.idleClose.count() != 0 || !o.banner.empty()) {
        bad("a login, a banner and an idle close need --listen");
    }
    if (o.bannerAfterLogin && (o.banner.empty() || o.loginName.empty())) {
        bad("a banner after the login needs a banner and a login");
    }
    if (o.idleClose.count() < 0) {
        bad("idle-close must not be negative");
    }
    if (o.loginName.empty() && !o.loginPassword.empty()) {
        bad("a password needs a login name");
    }
}

// Owned by Simulator through d_, while the I/O thread holds a plain pointer to it: it has to
// outlive that thread, which stop() joins.
struct Simulator::Impl {
    mutable std::mutex mu;
    // One condition variable serves every kind of waiter, hence notify_all() throughout: each
    // waiter checks its own predicate again.
    mutable std::condition_variable cv;

    // Under mu.
    Options opts;
    Television tv;
    std::vector<std::string> frames;
    std::vector<std::chrono::steady_clock::time_point> frameTimes; // one for each of frames
    std::vector<std::string> junk;
    // Filled by sendRaw() and moved to `unsent` at the start of the next step(), so the line is
    // written by the I/O thread alone.
    std::string rawToSend;
    std::uint64_t optionsWanted = 0;  // setOptions() calls so far
    std::uint64_t optionsApplied = 0; // of those, taken up by the I/O thread
    // `hungUp` ends run() from inside and `stopping` from outside. `stopped` comes last, once the
    // thread is joined and the line and log are closed.
    bool hungUp = false;
    bool stopping = false;
    bool stopped = false;
    bool unplugging = false;   // stop() leaves the link pointing nowhere
    std::size_t portOpens = 0; // by others than us
    std::size_t portCloses = 0;
    std::FILE* log = nullptr;
    // True for a file the constructor opened; stdout is borrowed and must stay open.
    bool ownsLog = false;

    // I/O thread only (and the constructor/stop(), when the thread is not running).
    std::unique_ptr<PtyLink> line; // made by the constructor: one of these two
    std::unique_ptr<NetLink> net;
    std::optional<LoginGate> gate; // a connection that has not logged in yet
    bool skipLf = false;           // the login's CR may be followed by an LF in the next read
    Clock::time_point lastHeard{}; // of the connection: for the idle close
    Fd wake;
    FrameReader reader;
    // Bytes in their final order that the line has not taken yet. queue() and feedFlood() add at
    // the end, flushUnsent() removes from the front.
    std::string unsent;
    // Replies waiting to go, piece by piece, in order: a set answers one frame after the other.
    struct Piece {
        std::string bytes;
        Clock::time_point notBefore;
        std::chrono::milliseconds afterPrevious{0}; // the gap inside a split reply
    };
    std::deque<Piece> pending;
    std::size_t floodLeft = 0; // noise still to write, fed into `unsent` as the line takes it
    Clock::time_point lastPieceSent{};
    // Empty while no timer runs; step() then starts one a full period ahead.
    std::optional<Clock::time_point> nextUnsolicited;
    int framesTowardHangup = 0;
    std::mt19937 rng{std::random_device{}()};

    std::mutex stopMu; // serialises stop()
    std::thread io;

    explicit Impl(Options o) : opts(std::move(o)) {
        State s;
        s.power = opts.power;
        s.volume = opts.volume;
        tv = Television(s);
    }

    // Called with mu held, or before the thread starts. The flush lets someone following the log
    // see each line at once.
    void logLine(const std::string& text) {
        if (log) {
            std::fprintf(log, "%s %s\n", timeStamp().c_str(), text.c_str());
            std::fflush(log);
        }
    }

    // Makes the current or next poll() return. Several signals before that add up in the eventfd's
    // counter, and one read clears them together.
    void signalWake() {
        std::uint64_t one = 1;
        // Can only fail when the counter is about to overflow, and then it is readable anyway.
        [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    }

    void open(const std::string& portsDir, int port);
    // The descriptor frames come on: the terminal, or the connection (-1 while none).
    int lineFd() const { return net ? net->connection() : line->master(); }
    // Frames are taken and bytes sent: on the terminal always, on the network once logged in.
    bool serving() const { return !net || (net->connection() >= 0 && !gate); }
    void acceptClient();
    void endConnection(const std::string& why);
    void feedFrames(std::string_view bytes, Clock::time_point readAt);
    // Counted from the last bytes received, or from the accept if none came; bytes sent do not
    // extend it. With lastHeard at 10 s and an idleClose of 3000 ms the deadline is 13 s, whether
    // or not the client has logged in.
    std::optional<Clock::time_point> idleDeadline() const {
        if (net && net->connection() >= 0 && opts.idleClose.count() > 0) {
            return lastHeard + opts.idleClose;
        }
        return std::nullopt;
    }
    void run();
    void step(std::unique_lock<std::mutex>& lk);
    void readMaster();
    void handle(const FrameReader::Item& item, std::chrono::steady_clock::time_point readAt);
    void schedule(std::string reply);
    void queue(const std::string& bytes, const char* note);
    void flushUnsent();
    void feedFlood();
    // A reply still waiting out its delay counts as not sent, and so do raw bytes the I/O thread
    // has not picked up.
    bool allSent() const {
        return rawToSend.empty() && pending.empty() && unsent.empty() && floodLeft == 0;
    }
    // setOptions() has already written the new values into `opts`; this acknowledges them and
    // restarts the timer and the frame count that belonged to the old ones. Calls that pile up are
    // taken together: with 3 wanted and 1 applied, applied becomes 3.
    void applyOptions() {
        if (optionsApplied != optionsWanted) {
            optionsApplied = optionsWanted;
            nextUnsolicited.reset();
            framesTowardHangup = 0;
            cv.notify_all();
        }
    }
    void hangUp(const std::string& why);
    void watchPort();
    // The later of the two limits. With notBefore at 100 ms, the previous piece sent at 130 ms and
    // a gap of 50 ms, the piece is due at 180 ms.
    Clock::time_point due(const Piece& p) const {
        return std::max(p.notBefore, lastPieceSent + p.afterPrevious);
    }
    int pollTimeoutMs(Clock::time_point now) const;
};

void Simulator::Impl::open(const std::string& portsDir, int port) {
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        fail("cannot make an eventfd", errno);
    }
    if (!opts.listen.empty()) {
        net = std::make_unique<NetLink>(parseListenAddress(opts.listen));
    } else {
        line = std::make_unique<PtyLink>(portsDir, port);
    }
}

void Simulator::Impl::acceptClient() {
    if (!net->accept()) {
        return;
    }
    ++portOpens;
    logLine("-- connected");
    lastHeard = Clock::now();
    // A partial line from the previous client must not become the start of this client's first
    // frame.
    reader = FrameReader();
    skipLf = false;
    cv.notify_all();
    if (!opts.banner.empty() && !opts.bannerAfterLogin) {
        queue(opts.banner, " (banner)");
    }
    // While the gate exists serving() is false, so raw and unsolicited bytes are held off until
    // the login is through. The banner is queued above, so it precedes the prompt.
    if (!opts.loginName.empty()) {
        gate.emplace(opts.loginName, opts.loginPassword);
        queue(std::string(LoginGate::kLoginPrompt), "");
    }
}

// The connection ends, not the simulator: whatever was due for this client goes with it.
void Simulator::Impl::endConnection(const std::string& why) {
    logLine("-- " + why);
    net->drop();
    // The gate may hold a half-entered login, which the next client must not inherit.
    gate.reset();
    pending.clear();
    unsent.clear();
    floodLeft = 0;
    nextUnsolicited.reset();
    ++portCloses;
    cv.notify_all();
}

// Picks the earliest of the unsolicited timer, the front piece and the idle deadline. Looking at
// the front piece is enough, since later ones cannot overtake it. -1 lets poll() wait until a
// descriptor is ready.
int Simulator::Impl::pollTimeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next = nextUnsolicited;
    if (!pending.empty() && (!next || due(pending.front()) < *next)) {
        next = due(pending.front());
    }
    if (auto idle = idleDeadline(); idle && (!next || *idle < *next)) {
        next = idle;
    }
    if (floodLeft > 0 && unsent.empty()) {
        return 0; // the line took all it was given: feed it more at once
    }
    if (!next) {
        return -1;
    }
    if (*next <= now) {
        return 0;
    }
    // Rounded up: waking a little early would only spin round to a zero time-out.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    // A wait of 2.3 ms becomes 3. The cap of 86,400,000 ms keeps the value within an int; a longer
    // wait just wakes after a day and is worked out again.
    return static_cast<int>(std::min<long long>(wait, 24LL * 3600 * 1000));
}

void Simulator::Impl::run() {
    std::unique_lock lk(mu);
    while (!stopping && !hungUp) {
        step(lk);
    }
}

// Enters and returns with mu locked. What is due is queued before the time-out is computed, so
// poll() sleeps on what remains.
void Simulator::Impl::step(std::unique_lock<std::mutex>& lk) {
    auto now = Clock::now();
    if (!rawToSend.empty()) {
        // Raw bytes without a served client are dropped, not kept, so that they do not turn up at
        // the next client.
        if (serving()) {
            queue(rawToSend, "");
        } else {
            logLine("-- dropped " + std::to_string(rawToSend.size()) + " bytes: no client");
        }
        rawToSend.clear();
    }
    applyOptions();
    if (auto idle = idleDeadline(); idle && *idle <= now) {
        endConnection("closing the idle connection");
    }
    if (!serving()) {
        nextUnsolicited.reset();
    } else if (opts.unsolicitedEvery.count() > 0) {
        if (!nextUnsolicited) {
            nextUnsolicited = now + opts.unsolicitedEvery;
        } else if (*nextUnsolicited <= now) {
            // Adding the period to the planned time keeps the rhythm: with 100 ms, due at 1000 and
            // sent at 1030, the next is 1100. Had it been sent at 1250, 1100 would be past, and
            // the next is 1350.
            queue(opts.unsolicitedText, " (unsolicited)");
            *nextUnsolicited += opts.unsolicitedEvery;
            if (*nextUnsolicited <= now) { // fell behind (a stopped debugger): do not catch up
                nextUnsolicited = now + opts.unsolicitedEvery;
            }
        }
    }
    // Strictly in order: if the reply delay is cut from 500 ms to 0, a new reply still waits
    // behind an older one that is not due yet.
    while (!pending.empty() && due(pending.front()) <= now) {
        queue(pending.front().bytes, "");
        pending.pop_front();
        // The gap of a split reply counts from this send, however late it came.
        lastPieceSent = Clock::now();
    }
    feedFlood();
    flushUnsent();
    // A failed write on the terminal hangs up inside flushUnsent(); the line is closed then and
    // run() has to end rather than poll.
    if (hungUp) {
        return;
    }
    if (allSent()) {
        cv.notify_all();
    }

    // A negative fd is skipped by poll(): no inotify, no connection, or one open already (the
    // next client waits in the backlog).
    const int third = net ? (net->connection() < 0 ? net->listener() : -1) : line->watch();
    // POLLOUT is requested just while bytes wait; a line with room is writable nearly all the time
    // and would make poll() return at once.
    pollfd fds[3] = {
        {wake.get(), POLLIN, 0},
        {lineFd(), static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0},
        {third, POLLIN, 0},
    };
    int timeout = pollTimeoutMs(now);
    // The public methods get their turn here. The descriptors stay valid meanwhile, because stop()
    // joins this thread before it closes them.
    lk.unlock();
    int r = ::poll(fds, 3, timeout);
    // Saved before the mutex is locked again, which may overwrite errno.
    int err = errno;
    lk.lock();
    applyOptions(); // before any frame that came meanwhile meets them
    if (r < 0) {
        if (err != EINTR) {
            hangUp("poll failed: " + errnoText(err));
        }
        return;
    }
    // Clears the counter; otherwise the eventfd would stay readable and each poll() would return
    // immediately.
    if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
    }
    // A hang-up or error goes through read() too: it delivers bytes that are still buffered first
    // and then tells the reason.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        readMaster();
    }
    // After the read: a client that closed and connected again in one breath is seen to go
    // before the new one is taken.
    if (fds[2].revents & POLLIN) {
        if (net) {
            acceptClient();
        } else {
            watchPort();
        }
    }
}

void Simulator::Impl::watchPort() {
    const bool closed = line->readWatch([this](bool opened) {
        logLine(opened ? "-- port opened" : "-- port closed");
        ++(opened ? portOpens : portCloses);
    });
    // By now readWatch() has cleared the far end's exclusive flag, so a caller woken from
    // waitForPortCloses() finds the port ready to reopen.
    if (closed) {
        cv.notify_all();
    }
}

// Reads until the descriptor has nothing more (EAGAIN). The loop looks at lineFd() afresh each
// time, since handling the bytes may close it.
void Simulator::Impl::readMaster() {
    char buf[512];
    while (lineFd() >= 0) {
        ssize_t n = ::read(lineFd(), buf, sizeof buf);
        if (n > 0) {
            // Taken once for each read, so frames that arrive together carry the same time.
            const auto readAt = std::chrono::steady_clock::now();
            std::string_view bytes(buf, static_cast<std::size_t>(n));
            lastHeard = readAt;
            if (gate) {
                logLine("-> " + escapeBytes(bytes) + " (login)");
                auto step = gate->feed(bytes);
                if (!step.reply.empty()) {
                    queue(step.reply, "");
                }
                if (step.refused) {
                    // Written out now because endConnection() clears `unsent`, and the refusal
                    // would go with it.
                    flushUnsent();
                    endConnection("login refused");
                    return;
                }
                if (!step.passed) {
                    continue;
                }
                logLine("-- logged in");
                // Must come before feedFrames(), which stops after one item while serving() is
                // false. `step` is a separate value, so its `rest` outlives the gate.
                gate.reset();
                if (opts.bannerAfterLogin) {
                    queue(opts.banner, " (banner)");
                }
                skipLf = step.lfMayFollow;
                feedFrames(step.rest, readAt);
            } else {
                feedFrames(bytes, readAt);
            }
            if (hungUp) {
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        if (net) {
            endConnection(n == 0 ? "the client closed the connection"
                                 : "the connection failed: " + errnoText(errno));
            return;
        }
        // We hold the far end, so this is not the controller closing: the terminal is gone.
        hangUp(n == 0 ? "the line is gone" : "the line is gone: " + errnoText(errno));
        return;
    }
}

void Simulator::Impl::feedFrames(std::string_view bytes, Clock::time_point readAt) {
    // An empty input leaves the flag set: when the login's CR ended its read, `rest` is empty and
    // the LF can come first in the next read. Left in, that LF would make the first frame one byte
    // too long, and it would be answered as junk.
    if (skipLf && !bytes.empty()) {
        skipLf = false;
        if (bytes.front() == '\n') {
            bytes.remove_prefix(1);
        }
    }
    for (const auto& item : reader.feed(bytes)) {
        handle(item, readAt);
        // Frames behind a hang-up in the same read are dropped: with hangupAfter 2 and three
        // frames read at once, the third is not recorded.
        if (hungUp || !serving()) {
            return;
        }
    }
}

void Simulator::Impl::handle(const FrameReader::Item& item,
                             std::chrono::steady_clock::time_point readAt) {
    logLine("-> " + escapeBytes(item.bytes) + (item.frame ? "" : " (malformed)"));
    std::string reply;
    if (item.frame) {
        // Recorded before the hang-up check, so the frame that triggers the hang-up is still
        // counted by waitForFrames(). It does not reach the television, so the set's state stays
        // as it was.
        frames.push_back(item.bytes);
        frameTimes.push_back(readAt);
        cv.notify_all();
        if (opts.hangupAfter > 0 && ++framesTowardHangup >= opts.hangupAfter) {
            hangUp("hanging up after " + std::to_string(framesTowardHangup) + " frames");
            return;
        }
        // Runs before the faults are looked at: a silent or garbled set still carries out the
        // command.
        reply = tv.answer(item.bytes);
    } else {
        junk.push_back(item.bytes);
        cv.notify_all();
        reply = Television::refuse();
    }
    // The faults have a fixed precedence: silent, then flood, then garbage, then over-long. With
    // silent and garbage both set, nothing is sent.
    if (opts.silent) {
        return;
    }
    if (opts.flood > 0) {
        logLine("<- " + std::to_string(opts.flood) + " bytes of noise");
        // Adds up: two frames in one read with a flood of 1000 leave 2000 bytes to write.
        floodLeft += static_cast<std::size_t>(opts.flood);
        return;
    }
    if (opts.garbage) {
        reply = garbageReply(rng);
    } else if (opts.overlong > 0) {
        reply = overlongReply(reply, opts.overlong);
    }
    schedule(std::move(reply));
}

// The delay runs from now for each reply and does not add up over several. "ERR\r" with splitAt 2
// goes as "ER" and, splitGap after that was queued, "R\r"; with splitAt 0, or 4 and more, it goes
// whole.
void Simulator::Impl::schedule(std::string reply) {
    auto at = Clock::now() + opts.replyDelay;
    auto split = static_cast<std::size_t>(opts.splitAt);
    if (split > 0 && split < reply.size()) {
        pending.push_back({reply.substr(0, split), at});
        pending.push_back({reply.substr(split), at, opts.splitGap});
    } else {
        pending.push_back({std::move(reply), at});
    }
}

void Simulator::Impl::queue(const std::string& bytes, const char* note) {
    // All or nothing, so that no message is cut in the middle: with 65,530 bytes waiting, 6 more
    // fit the 65,536, while 9 are dropped whole.
    if (unsent.size() + bytes.size() > kMaxUnsent) {
        logLine("-- dropped " + std::to_string(bytes.size()) + " bytes: nobody reads the port");
        return;
    }
    logLine("<- " + escapeBytes(bytes) + note);
    unsent += bytes;
}

void Simulator::Impl::flushUnsent() {
    while (!unsent.empty() && lineFd() >= 0) {
        // send(): a client gone must not raise SIGPIPE in the program that runs us.
        ssize_t n = net ? ::send(lineFd(), unsent.data(), unsent.size(), MSG_NOSIGNAL)
                        : ::write(lineFd(), unsent.data(), unsent.size());
        // The line may take just a part; the rest stays at the front and is tried again.
        if (n > 0) {
            unsent.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return; // the controller's input queue is full; POLLOUT resumes
        }
        if (net) {
            endConnection("cannot write: " + errnoText(errno));
        } else {
            hangUp("cannot write: " + errnoText(errno));
        }
        return;
    }
}

// Tops the outgoing bytes up with noise, a little at a time, so that a flood of any size neither
// hoards memory nor meets the limit for a controller that does not read.
void Simulator::Impl::feedFlood() {
    constexpr std::size_t kChunk = 4096;
    // Also keeps the subtraction below from wrapping round. A flood of 10,000 into an empty buffer
    // goes as 4096, 4096 and 1808 bytes.
    if (floodLeft == 0 || unsent.size() >= kChunk) {
        return;
    }
    const std::size_t n = std::min(floodLeft, kChunk - unsent.size());
    // The distribution works on int because the standard does not allow it for char types. CR is
    // among the values, so noise can contain line ends.
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < n; ++i) {
        unsent.push_back(static_cast<char>(byte(rng)));
    }
    floodLeft -= n;
}

void Simulator::Impl::hangUp(const std::string& why) {
    logLine("-- " + why);
    if (net) {
        // The set is gone from the network: the client sees its connection end, and a new
        // connect is refused.
        net->close();
        gate.reset();
    } else {
        // The link may fail to be replaced, but both ends are closed even then, so the set counts
        // as hung up. An exception that left the I/O thread would end the whole program.
        try {
            line->hangUp();
        } catch (const std::exception& e) {
            logLine(std::string("-- ") + e.what());
        }
    }
    pending.clear();
    unsent.clear();
    floodLeft = 0;
    nextUnsolicited.reset();
    hungUp = true;
    cv.notify_all();
}

Simulator::Simulator(Options options) {
    validate(options);
    // Folder, port and log path are copied out first, because `options` is moved into the Impl
    // below.
    std::string portsDir = options.portsDir.empty() ? portname::portsFolder() : options.portsDir;
    int port = options.port;
    std::string logPath = options.logPath;
    d_ = std::make_unique<Impl>(std::move(options));

    if (logPath == "-") {
        d_->log = stdout;
    } else if (!logPath.empty()) {
        // "w" empties an earlier log; "e" closes the file on exec, so that child processes do not
        // inherit it.
        d_->log = std::fopen(logPath.c_str(), "we");
        if (!d_->log) {
            fail("cannot open the log " + logPath, errno);
        }
        d_->ownsLog = true;
    }
    // The destructor does not run when a constructor throws, so the log has to be closed here.
    try {
        d_->open(portsDir, port);
    } catch (...) {
        if (d_->ownsLog) {
            std::fclose(d_->log);
        }
        throw;
    }
    if (d_->net) {
        d_->logLine("-- ready: listening on " + d_->net->address());
    } else {
        d_->logLine("-- ready: COM" + std::to_string(port) + " is " + d_->line->link() + " -> " +
                    d_->line->slave());
    }
    // Started last: what comes before, the ready line included, needs no lock.
    d_->io = std::thread([impl = d_.get()] { impl->run(); });
}

Simulator::~Simulator() {
    stop();
}

// A second caller waits on stopMu until the first is done, then returns at `stopped`. Replies
// still pending when the loop ends are not sent; waitUntilSent() beforehand covers them.
void Simulator::stop() {
    std::lock_guard stopLock(d_->stopMu);
    {
        std::lock_guard lk(d_->mu);
        if (d_->stopped) {
            return;
        }
        d_->stopping = true;
    }
    d_->signalWake();
    // mu must be free here, since the thread needs it to come back from poll() and see `stopping`.
    if (d_->io.joinable()) {
        d_->io.join();
    }
    std::lock_guard lk(d_->mu);
    if (d_->net) {
        d_->net->close();
    } else {
        if (d_->unplugging) {
            try {
                d_->line->unplug();
            } catch (const std::exception& e) {
                d_->logLine(std::string("-- ") + e.what());
            }
            d_->logLine("-- unplugged");
        }
        // After unplug() this leaves the link in place; otherwise it removes the link if it is
        // still ours.
        d_->line->close();
    }
    d_->logLine("-- stopped");
    if (d_->ownsLog) {
        std::fclose(d_->log);
    }
    d_->log = nullptr;
    d_->stopped = true;
    d_->cv.notify_all();
}

// The flag has to be set before stop() reads it, and mu released, since stop() locks it itself. On
// a simulator already stopped this has no effect.
void Simulator::unplug() {
    {
        std::lock_guard lk(d_->mu);
        d_->unplugging = true;
    }
    stop();
}

// Needs no lock: the terminal's names are fixed before the thread starts. Empty when listening on
// the network.
std::string Simulator::linkPath() const {
    return d_->line ? d_->line->link() : std::string();
}
std::string Simulator::slavePath() const {
    return d_->line ? d_->line->slave() : std::string();
}
std::string Simulator::address() const {
    return d_->net ? d_->net->address() : std::string();
}

State Simulator::state() const {
    std::lock_guard lk(d_->mu);
    return d_->tv.state();
}

void Simulator::setPower(int p) {
    if (p != 0 && p != 1) {
        throw std::invalid_argument("tvsim: power must be 0 or 1");
    }
    // No wake-up is needed: the new value shows in the answer to the next frame.
    std::lock_guard lk(d_->mu);
    d_->tv.state().power = p;
}

void Simulator::setVolume(int v) {
    if (v < 0 || v > 60) {
        throw std::invalid_argument("tvsim: volume must be 0..60");
    }
    std::lock_guard lk(d_->mu);
    d_->tv.state().volume = v;
}

// Takes over the fault settings alone; the line, login, banner and idle close stay as constructed.
// Those fields are still validated as passed in, so a login name without a listen address throws
// here too.
void Simulator::setOptions(const Options& faults) {
    Options checked = faults;
    checked.port = 1; // ignored here, so not checked either
    checked.power = 1;
    checked.volume = 0;
    validate(checked);
    {
        std::lock_guard lk(d_->mu);
        Options& o = d_->opts;
        o.silent = faults.silent;
        o.replyDelay = faults.replyDelay;
        o.splitAt = faults.splitAt;
        o.splitGap = faults.splitGap;
        o.overlong = faults.overlong;
        o.garbage = faults.garbage;
        o.flood = faults.flood;
        o.unsolicitedEvery = faults.unsolicitedEvery;
        o.unsolicitedText = faults.unsolicitedText;
        o.hangupAfter = faults.hangupAfter;
        ++d_->optionsWanted;
    }
    d_->signalWake();
    // Back only when they are in force, so that a caller's next frame meets the new faults.
    std::unique_lock lk(d_->mu);
    // Read under a new lock, so it may include a later call from another thread; this one then
    // waits for both. The other conditions end the wait when no thread is left to apply anything.
    std::uint64_t wanted = d_->optionsWanted;
    d_->cv.wait(lk, [&] {
        return d_->optionsApplied >= wanted || d_->hungUp || d_->stopping || d_->stopped;
    });
}

std::vector<std::string> Simulator::frames() const {
    std::lock_guard lk(d_->mu);
    return d_->frames;
}

std::vector<std::chrono::steady_clock::time_point> Simulator::frameTimes() const {
    std::lock_guard lk(d_->mu);
    return d_->frameTimes;
}

std::vector<std::string> Simulator::junk() const {
    std::lock_guard lk(d_->mu);
    return d_->junk;
}

// `count` is the total since the start or the last clearFrames(), not the number of new frames.
// False when the time runs out first.
bool Simulator::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(d_->mu);
    return d_->cv.wait_for(lk, timeout, [&] { return d_->frames.size() >= count; });
}

void Simulator::clearFrames() {
    std::lock_guard lk(d_->mu);
    // Cleared together, so that frames and frameTimes keep matching by index. The count toward
    // hangupAfter goes on.
    d_->frames.clear();
    d_->frameTimes.clear();
    d_->junk.clear();
}

// Returns before anything is written. These bytes skip the reply delay and splitting, and go ahead
// of replies that are still pending.
void Simulator::sendRaw(const std::string& bytes) {
    {
        std::lock_guard lk(d_->mu);
        if (d_->hungUp || d_->stopping) {
            return;
        }
        d_->rawToSend += bytes;
    }
    d_->signalWake();
}

// "Sent" means handed to the kernel, not read by the controller. Bytes discarded with a lost
// connection no longer count as waiting; a hang-up or stop gives false.
bool Simulator::waitUntilSent(std::chrono::milliseconds timeout) const {
    std::unique_lock lk(d_->mu);
    return d_->cv.wait_for(
               lk, timeout,
               [&] { return d_->hungUp || d_->stopped || d_->stopping || d_->allSent(); }) &&
           !d_->hungUp && !d_->stopped && !d_->stopping;
}

bool Simulator::hungUp() const {
    std::lock_guard lk(d_->mu);
    return d_->hungUp;
}

bool Simulator::waitForHangUp(std::chrono::milliseconds timeout) const {
    std::unique_lock lk(d_->mu);
    d_->cv.wait_for(lk, timeout, [&] { return d_->hungUp || d_->stopped; });
    // Returns the flag and not the result of the wait, because a plain stop ends the wait as well.
    return d_->hungUp;
}

// On the terminal these come from inotify and stay 0 without it; on the network they count
// accepted clients.
std::size_t Simulator::portOpens() const {
    std::lock_guard lk(d_->mu);
    return d_->portOpens;
}

std::size_t Simulator::portCloses() const {
    std::lock_guard lk(d_->mu);
    return d_->portCloses;
}

// The count is cumulative: to wait for the next close, take portCloses() first and ask for one
// more.
bool Simulator::waitForPortCloses(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(d_->mu);
    return d_->cv.wait_for(lk, timeout, [&] { return d_->portCloses >= count; });
}

bool Simulator::running() const {
    std::lock_guard lk(d_->mu);
    return !d_->hungUp && !d_->stopping && !d_->stopped;
}

} // namespace tvsim
