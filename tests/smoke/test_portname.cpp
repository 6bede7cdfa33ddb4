/*
 * Checks how a COM number becomes a device path: the link comN in the ports folder if there is
 * one, otherwise /dev/ttyS with the number less one. Each test points XDG_CONFIG_HOME at a
 * temporary folder named after the process id.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "PortName.h"

TEST(PortName, LinkInPortsFolderWinsOverTtyS) {
    auto dir = std::filesystem::temp_directory_path() / ("orbel-pn-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "orbel-controler/ports");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(portname::devicePath(3), "/dev/ttyS2");
    std::filesystem::create_symlink("/dev/null", dir / "orbel-controler/ports/com3");
    // The same number was asked before the link existed, so an answer kept from that call would
    // fail here.
    EXPECT_EQ(portname::devicePath(3), (dir / "orbel-controler/ports/com3").string());
    EXPECT_EQ(portname::devicePath(12), "/dev/ttyS11");
    std::filesystem::remove_all(dir);
}

TEST(PortName, AnyNumberNamesADeviceWithoutOverflow) {
    auto dir = std::filesystem::temp_directory_path() / ("orbel-pn-x" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "orbel-controler/ports");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // INT_MIN less one does not fit an int, so the subtraction has to be done in a wider type.
    EXPECT_EQ(portname::devicePath(INT_MIN), "/dev/ttyS-2147483649");
    EXPECT_EQ(portname::devicePath(INT_MAX), "/dev/ttyS2147483646");
    EXPECT_EQ(portname::devicePath(0), "/dev/ttyS-1");
    EXPECT_FALSE(portname::portExists(INT_MIN));
    std::filesystem::remove_all(dir);
}
