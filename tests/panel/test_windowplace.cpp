// Where the panel's window goes: on a screen, with its title bar reachable, whatever the place
// kept from last time and whatever the screens are now.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "WindowPlace.h"

namespace {

// The panel's frame at 100 %: 229 × 521 inside, a 2-pixel border and a 24-pixel title bar.
const QSize kFrame(233, 547);
constexpr int kTitleBar = 24;
// 1366 × 768 at 150 %, less a 40-pixel panel at the bottom: 911 × 485 device-independent pixels.
const QRect kSmallScaled(0, 0, 911, 485);
const QRect kFullHd(0, 0, 1920, 1040);
// A second screen to the left of the first.
const QRect kLeftScreen(-1280, 0, 1280, 984);

struct PlaceCase {
    const char* name;
    QPoint wanted;
    std::vector<QRect> screens;
    QPoint placed;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(WindowPlaceTest, KeepsTheTitleBarOnAScreen) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(windowplace::OnScreen(c.wanted, kFrame, kTitleBar, c.screens), c.placed);
}

INSTANTIATE_TEST_SUITE_P(
    Places, WindowPlaceTest,
    ::testing::Values(
        PlaceCase{"WhereItWasLeft", {300, 200}, {kFullHd}, {300, 200}},
        PlaceCase{"AtTheTopLeftCorner", {0, 0}, {kFullHd}, {0, 0}},
        PlaceCase{"AtTheBottomRightCorner", {1920 - 233, 1040 - 547}, {kFullHd}, {1687, 493}},
        PlaceCase{"PastTheRightEdgeComesBack", {1900, 200}, {kFullHd}, {1687, 200}},
        PlaceCase{"AboveTheTopComesDown", {300, -100}, {kFullHd}, {300, 0}},
        // Taller than the screen: the top stays on it and the bottom hangs below.
        PlaceCase{"TallerThanTheScreen", {300, 200}, {kSmallScaled}, {300, 0}},
        PlaceCase{"TallerThanTheScreenFromAbove", {300, -60}, {kSmallScaled}, {300, 0}},
        PlaceCase{"OnTheLeftScreen", {-900, 100}, {kFullHd, kLeftScreen}, {-900, 100}},
        // Across the screens' edge: the screen with more of the title bar wins.
        PlaceCase{"MostlyOnTheLeftScreen", {-200, 100}, {kFullHd, kLeftScreen}, {-233, 100}},
        PlaceCase{"MostlyOnTheMainScreen", {-30, 100}, {kFullHd, kLeftScreen}, {0, 100}},
        // The screen it was left on is gone: onto the nearest.
        PlaceCase{"ScreenUnplugged", {-900, 100}, {kFullHd}, {0, 100}},
        PlaceCase{"FarBelow", {500, 5000}, {kFullHd, kLeftScreen}, {500, 493}},
        PlaceCase{"NoScreens", {-900, 100}, {}, {-900, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// Centred at start on the first run: at 150 % on 1366 × 768 the centre would put the title bar
// 31 pixels above the screen.
TEST(WindowPlaceCentred, KeepsTheTitleBarOfATallPanelOnTheScreen) {
    EXPECT_EQ(windowplace::Centred(kFrame, kTitleBar, kSmallScaled), QPoint(339, 0));
    EXPECT_EQ(windowplace::Centred(kFrame, kTitleBar, kFullHd), QPoint(843, 246));
}

} // namespace
