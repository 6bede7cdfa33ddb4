#pragma once
// Test helpers shared by every folder's tests (link with orbel_testcommon).
//
// TempConfigHome: a fresh temporary folder as XDG_CONFIG_HOME for its lifetime, with
// orbel-controler/ports/ made inside (linkPort() puts COMn links there), and XDG_RUNTIME_DIR set
// to its 0700 "run" subfolder, and DBUS_SESSION_BUS_ADDRESS to "bus" in that folder, where only a
// PrivateSessionBus of the test listens: no dialog's look at the secret store, no bus client,
// ever reaches the user's own session bus. ORBEL_ADAPTER_FOLDER names its empty "by-id"
// subfolder, so that no adapter of the machine's is numbered into the test's ports folder
// (plugAdapter() puts fake ones there).
// The destructor restores the variables as they were and removes the folder. setenv() is not
// thread-safe: make and destroy it while no other thread of the test runs.
//
// TvSimTest: a GoogleTest fixture with a TempConfigHome and a simulated television linked as
// COM1 in it (port kPort). A test that wants other options calls startSim(), which replaces
// the running one:
//
//     TEST_F(TvSimTest, SlowSet) {
//         auto o = defaultOptions();
//         o.replyDelay = std::chrono::milliseconds(500);
//         startSim(o);
//         ... open sim().linkPath() or port kPort ...
//         ASSERT_TRUE(sim().waitForFrames(1, kWait));
//     }

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "PtyEnd.h"
#include "TvSim.h"

namespace orbeltest {

class TempConfigHome {
public:
    TempConfigHome()
        : oldConfig_(get("XDG_CONFIG_HOME")), oldRuntime_(get("XDG_RUNTIME_DIR")),
          oldBus_(get("DBUS_SESSION_BUS_ADDRESS")), oldAdapters_(get("ORBEL_ADAPTER_FOLDER")) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orbel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        root_ = pattern;
        std::filesystem::create_directories(portsDir());
        std::filesystem::create_directory(runtimeDir());
        std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
        std::filesystem::create_directory(adapterDir());
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS",
                 ("unix:path=" + (runtimeDir() / "bus").string()).c_str(), 1);
        ::setenv("ORBEL_ADAPTER_FOLDER", adapterDir().c_str(), 1);
    }
    ~TempConfigHome() {
        restore("XDG_CONFIG_HOME", oldConfig_);
        restore("XDG_RUNTIME_DIR", oldRuntime_);
        restore("DBUS_SESSION_BUS_ADDRESS", oldBus_);
        restore("ORBEL_ADAPTER_FOLDER", oldAdapters_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path portsDir() const { return root_ / "orbel-controler" / "ports"; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }
    // The adapter folder, as /dev/serial/by-id is: each adapter's own name, a link to its device.
    std::filesystem::path adapterDir() const { return root_ / "by-id"; }
    // A fake USB adapter named `name` in the adapter folder, leading to `device`; its entry.
    std::filesystem::path plugAdapter(const std::string& name, const std::string& device) const {
        auto entry = adapterDir() / name;
        std::filesystem::create_symlink(device, entry);
        return entry;
    }
    // A pseudo-terminal that lives as long as the home, linked as COMn; its far end.
    PtyEnd& linkPty(int portNo) {
        PtyEnd& end = *ptys_.emplace_back(std::make_unique<PtyEnd>());
        linkPort(portNo, end.slaveName());
        return end;
    }
    // A fake USB adapter in front of a pseudo-terminal that lives as long as the home; its entry.
    std::filesystem::path plugPtyAdapter(const std::string& name) {
        PtyEnd& end = *ptys_.emplace_back(std::make_unique<PtyEnd>());
        return plugAdapter(name, end.slaveName());
    }
    // Makes COMn lead to target, replacing the link that was there.
    void linkPort(int portNo, const std::string& target) const {
        const auto link = portsDir() / ("com" + std::to_string(portNo));
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_symlink(target, link);
    }

private:
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> oldConfig_;
    std::optional<std::string> oldRuntime_;
    std::optional<std::string> oldBus_;
    std::optional<std::string> oldAdapters_;
    std::filesystem::path root_;
    std::vector<std::unique_ptr<PtyEnd>> ptys_;
};

class TvSimTest : public ::testing::Test {
protected:
    static constexpr int kPort = 1;
    // Generous: a loaded 2-core machine may be slow, and a wait returns as soon as it can.
    static constexpr std::chrono::milliseconds kWait{10000};

    // Port kPort in the temporary home, no faults, no log.
    tvsim::Options defaultOptions() const {
        tvsim::Options o;
        o.port = kPort;
        o.portsDir = home_->portsDir().string();
        return o;
    }

    void SetUp() override {
        home_ = std::make_unique<TempConfigHome>();
        startSim(defaultOptions());
    }
    void TearDown() override {
        sim_.reset();
        home_.reset();
    }

    // Stops the running simulator (its link goes) and starts one with these options.
    void startSim(const tvsim::Options& options) {
        sim_.reset();
        sim_ = std::make_unique<tvsim::Simulator>(options);
    }

    // Stops the running simulator as an adapter pulled out: the far end hangs up and its link
    // leads nowhere until startSim() brings a new one.
    void stopSim() {
        sim_->unplug();
        sim_.reset();
    }

    tvsim::Simulator& sim() { return *sim_; }
    TempConfigHome& home() { return *home_; }

private:
    std::unique_ptr<TempConfigHome> home_;
    std::unique_ptr<tvsim::Simulator> sim_;
};

} // namespace orbeltest
