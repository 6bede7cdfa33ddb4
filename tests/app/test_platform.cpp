/*
 * Checks PreferXcb row by row on three strings, the chosen platform and the Wayland and X display
 * names: the answer is true where no platform is chosen and both displays are named, and false in
 * the other five rows.
 */
#include <gtest/gtest.h>

#include "Platform.h"

namespace {

TEST(PlatformTest, WaylandSessionsRunThroughXWaylandUnlessTheUserChose) {
    const struct {
        const char* name;
        const char* qpa;
        const char* wayland;
        const char* display;
        bool xcb;
    } rows[] = {
        {"Wayland with XWayland", "", "wayland-0", ":0", true},
        {"the user's own choice stays", "wayland", "wayland-0", ":0", false},
        {"the user's own offscreen stays", "offscreen", "wayland-0", ":0", false},
        {"Wayland without XWayland", "", "wayland-0", "", false},
        {"plain X11", "", "", ":0", false},
        {"no display at all", "", "", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PreferXcb(row.qpa, row.wayland, row.display), row.xcb) << row.name;
    }
}

} // namespace
