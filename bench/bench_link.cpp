// Figures for the serial component: the round trip of one command frame to the simulated
// television, and how fast blocks go through the transmit worker onto a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CommX.h"
#include "PtyEnd.h"
#include "Pump.h"
#include "TvSim.h"
#include "TvSimFixture.h"

namespace {

// Times one query from the call to TransString until OnReceive has gathered the complete answer.
// Opening and closing the port stay outside the timed loop.
void BM_FrameRoundTrip(benchmark::State& state) {
    orbeltest::TempConfigHome home;
    tvsim::Options options;
    options.port = 1;
    options.portsDir = home.portsDir().string();
    tvsim::Simulator sim(options);
    TCommX comm;
    comm.SetFlowCtrl(cfcNone);
    std::string reply;
    // The answer may come in pieces, so each one is appended. Only the n bytes actually received
    // count, not the size announced.
    comm.OnReceive = [&](TCustomCommX* sender, int size) {
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const int n = sender->ReceiveBlock(buffer.data(), size);
        if (n > 0) {
            reply.append(buffer.data(), static_cast<std::size_t>(n));
        }
    };
    comm.PortOpen();
    for (auto _ : state) {
        // Without this, the previous round's "1\r" would satisfy the wait at once.
        reply.clear();
        comm.TransString("POWR?   \r");
        if (!pumpUntil([&] { return reply == "1\r"; })) {
            state.SkipWithError("no reply");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    comm.PortClose();
}
// Wall time, because the round trip is mostly waiting, which the thread's CPU time would miss.
BENCHMARK(BM_FrameRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From TransBlock to the last byte read at the far end.
void BM_TransBlockThroughput(benchmark::State& state) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd peer;
    home.linkPort(1, peer.slaveName());
    std::mutex lock;
    std::condition_variable arrived;
    // Guarded by lock. It runs on across iterations, as expected does: with 9-byte blocks the
    // third iteration waits for 27.
    std::size_t total = 0;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[4096];
        while (!stop) {
            pollfd p{peer.fd(), POLLIN, 0};
            // The 50 ms limit lets the thread notice stop when no more bytes come, so that join()
            // returns.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::read(peer.fd(), buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard guard(lock);
                total += static_cast<std::size_t>(n);
                arrived.notify_all();
            }
        }
    });
    TCommX comm;
    comm.SetFlowCtrl(cfcNone);
    comm.PortOpen();
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    std::size_t expected = 0;
    for (auto _ : state) {
        comm.TransBlock(data.data(), static_cast<int>(data.size()));
        expected += data.size();
        std::unique_lock guard(lock);
        // The condition is tested under the lock before sleeping, so bytes that arrived earlier
        // are not missed.
        arrived.wait(guard, [&] { return total >= expected; });
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    comm.PortClose();
    stop = true;
    reader.join();
}
// 9 bytes is the length of a frame such as "POWR?   \r"; 64 KiB takes the reader at least 16 reads
// of 4096.
BENCHMARK(BM_TransBlockThroughput)
    ->Arg(9)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
