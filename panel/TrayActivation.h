#pragma once
// Tells a double click on the tray icon from the activations a tray host reports. Some hosts
// report a double click as such; others send two plain activations, which count as one double
// click when the second comes within the desktop's double-click interval. One alone is nothing.

#include <chrono>

class TrayActivation {
public:
    using Clock = std::chrono::steady_clock;

    // A plain activation (a single click) at `when`; true when it completes a double click. The
    // interval is the desktop's at that moment: the user may change it while the program runs.
    bool Activated(Clock::time_point when, std::chrono::milliseconds interval) {
        if (pending_ && when - last_ <= interval) {
            pending_ = false;
            return true;
        }
        pending_ = true;
        last_ = when;
        return false;
    }

    // The host reported a double click itself: a plain activation before it belongs to it.
    void DoubleClicked() { pending_ = false; }

private:
    bool pending_ = false;
    Clock::time_point last_{};
};
