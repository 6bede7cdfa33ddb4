// tvsim: a simulated television on a pseudo-terminal, for the demo and for trying the
// controller by hand. Runs until SIGINT, SIGTERM or SIGHUP, or until it hangs up by itself;
// SIGUSR1 ends it as an adapter pulled out, its link left pointing nowhere.

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <thread>

#include "CommandLine.h"
#include "TvSim.h"

int main(int argc, char** argv) {
    tvsim::CommandLine cl;
    try {
        cl = tvsim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), tvsim::usage().c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(tvsim::usage().c_str(), stdout);
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and only
    // sigwait() below receives them: the link is then always removed on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A log reader that goes away must not kill us before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        tvsim::Simulator sim(cl.options);
        if (cl.options.listen.empty()) {
            std::fprintf(stderr, "tvsim: COM%d is %s -> %s\n", cl.options.port,
                         sim.linkPath().c_str(), sim.slavePath().c_str());
        } else {
            // On standard output, whatever the log: a script reads the port bound from it.
            std::fprintf(stdout, "tvsim: listening on %s\n", sim.address().c_str());
            std::fflush(stdout);
        }
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            if (sig == SIGUSR1) {
                sim.unplug();
            } else {
                sim.stop();
            }
        });
        while (sim.running()) {
            sim.waitForHangUp(std::chrono::hours(24));
        }
        if (sim.hungUp()) {
            // Release the waiter; the signal is blocked everywhere, so sigwait() takes it.
            pthread_kill(waiter.native_handle(), SIGTERM);
        }
        waiter.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
