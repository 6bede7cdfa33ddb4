#pragma once
// The single-instance guard "RIVOKA": an exclusive flock() on a file of that name in the user's
// runtime folder. The kernel drops the lock when its holder ends, also when it crashes, so a
// stale file never blocks a later start.
//
// A holder whose exit is confirmed marks the file as ending (MarkEnding) while it still closes
// its port; a start that finds the guard held by such a run waits for it (AcquireWithin) rather
// than refusing.

#include <QString>

#include <chrono>
#include <string>

enum class GuardResult {
    Acquired,       // this process is the only instance
    AlreadyExists,  // another process holds the guard
    CreationFailed, // the guard's file cannot be created or opened
};

class InstanceGuard {
public:
    InstanceGuard() = default;
    ~InstanceGuard(); // closes the file, which releases the guard
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the guard on the file at `path`, creating it (mode 0600) when missing. Holds it until
    // this object is destroyed or released.
    GuardResult Acquire(const std::string& path);
    // The same, waiting up to `bound` for a holder to let it go: AlreadyExists when it still
    // holds it then. The wait blocks in the lock itself, on a thread of its own that a wait that
    // ran out leaves to finish by itself (it then lets go of what it got).
    GuardResult AcquireWithin(const std::string& path, std::chrono::milliseconds bound);
    // Tells a later start that this run is ending: its exit is confirmed, and the guard goes in
    // a moment. Only while the guard is held; taking the guard clears the mark.
    void MarkEnding();
    // Lets the guard go now; harmless when it is not held.
    void Release();

    // Whether the guard's file at `path` carries the mark of a run that is ending. Its holder, if
    // any, is the one that marked it: the mark is cleared by whoever takes the guard.
    static bool HolderEnding(const std::string& path);

private:
    int fd_ = -1;
};

// A start that finds a run ending waits this long for it: its port's close and its windows
// take about a second.
inline constexpr std::chrono::milliseconds kEndingWait{5000};

// RIVOKA in the runtime folder (QStandardPaths::RuntimeLocation); empty when there is none.
QString InstanceGuardPath();
