#pragma once
// The single-instance guard "RIVOKA": an exclusive flock() on a file of that name in the user's
// runtime folder. The kernel drops the lock when its holder ends, also when it crashes, so a
// stale file never blocks a later start.

#include <QString>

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
    // this object is destroyed.
    GuardResult Acquire(const std::string& path);

private:
    int fd_ = -1;
};

// RIVOKA in the runtime folder (QStandardPaths::RuntimeLocation); empty when there is none.
QString InstanceGuardPath();
