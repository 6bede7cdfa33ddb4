#pragma once
// A secret store of the test's own on its private session bus: gnome-keyring-daemon with only
// its Secret Service, its keyrings in a folder the test gives, its login keyring made and
// unlocked with a test password. Make it after a PrivateSessionBus (with Activation::None, so
// that nothing else answers for the store) and before the code under test first asks the store:
// libsecret, like QtDBus, keeps its first connection to the bus for the whole process.
//
//     PrivateSessionBus bus(runtimeFolder, PrivateSessionBus::Activation::None);
//     PrivateSecretStore store(home.path());
//     ASSERT_TRUE(store.running()) << store.error();

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Pump.h"
#include "SessionBusFixture.h"

extern char** environ;

namespace orbeltest {

class PrivateSecretStore {
public:
    static constexpr char kService[] = "org.freedesktop.secrets";

    explicit PrivateSecretStore(const std::filesystem::path& folder,
                                const std::string& password = "orbel-test-keyring") {
        std::filesystem::create_directories(folder / "keyring-data");
        // Its keyrings under the test's folder, never the user's.
        std::vector<std::string> env = {"XDG_DATA_HOME=" + (folder / "keyring-data").string(),
                                        "HOME=" + folder.string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("HOME=", 0) != 0) {
                env.push_back(entry);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            error_ = "pipe2 failed";
            return;
        }
        // Under `timeout`, as the bus: a test that dies leaves no daemon for long.
        std::vector<std::string> args = {"timeout",      "300",      "gnome-keyring-daemon",
                                         "--foreground", "--unlock", "--components=secrets"};
        pid_ = Spawn(std::move(args), -1, in[0], envp.data());
        ::close(in[0]);
        if (pid_ < 0) {
            ::close(in[1]);
            pid_ = -1;
            error_ = "timeout cannot be started";
            return;
        }
        // --unlock reads the login keyring's password up to the end of its input.
        [[maybe_unused]] const ssize_t n = ::write(in[1], password.data(), password.size());
        ::close(in[1]);

        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (bus == nullptr ||
            !pumpUntil([&] { return bus->isServiceRegistered(QString::fromLatin1(kService)); })) {
            error_ = "gnome-keyring-daemon did not take " + std::string(kService) +
                     " on the test's bus (scripts/setup.sh installs it)";
            stop();
        }
    }
    ~PrivateSecretStore() { stop(); }
    PrivateSecretStore(const PrivateSecretStore&) = delete;
    PrivateSecretStore& operator=(const PrivateSecretStore&) = delete;

    bool running() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string error_;
};

} // namespace orbeltest
