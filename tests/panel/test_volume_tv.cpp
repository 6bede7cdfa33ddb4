// The volume slider and its delayed "VOLM" command, against the simulated television.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PanelTvTest.h"

using namespace std::chrono_literals;
using paneltest::PanelTvTest;
using Frames = std::vector<std::string>;

namespace {

const Frames kStartupQueries = {"POWR?   \r", "VOLM?   \r"};
// The 300 ms delay, less what a coarse timer may fire early.
constexpr std::chrono::milliseconds kDelayAtLeast{280};

// A step of the user's, as an arrow key or a drag makes it.
void Step(QSlider* slider, int by) {
    slider->triggerAction(by > 0 ? QAbstractSlider::SliderSingleStepAdd
                                 : QAbstractSlider::SliderSingleStepSub);
}

TEST_F(PanelTvTest, StartUpVolumeArmsAndADragSendsOnce) {
    writeSettings(QString::fromLatin1(kShortTimeout));
    BoxAnswerer answerer;
    form().show();
    EXPECT_EQ(form().Volume->value(), 20);
    EXPECT_EQ(form().VolumeVal->text(), QStringLiteral("20"));
    EXPECT_TRUE(TForm1Access::VolumeArmed(form()));
    pumpFor(500ms);
    EXPECT_EQ(sim().frames(), kStartupQueries) << "the television's own volume went back";

    // Five steps 30 ms apart, then still: one command, not sooner than the delay. The pause
    // between steps keeps the event loop still, so that however long a loaded machine makes it,
    // the delay cannot end inside the drag.
    auto lastStep = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(30ms);
        }
        Step(form().Volume, +1);
        lastStep = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(form().VolumeVal->text(), QStringLiteral("25"));
    ASSERT_TRUE(pumpUntil([this] { return sim().frames().size() == 3; }, kWait));
    const auto afterDrag = std::chrono::steady_clock::now() - lastStep;
    EXPECT_GE(afterDrag, kDelayAtLeast);
    // The delay is 0.3 s: room for a loaded machine, none for a delay ten times longer.
    EXPECT_LT(afterDrag, 2s) << "the command came long after the drag";
    pumpFor(500ms);
    EXPECT_EQ(sim().frames(), (Frames{"POWR?   \r", "VOLM?   \r", "VOLM0025\r"}));
    EXPECT_EQ(sim().state().volume, 25);
    EXPECT_EQ(form().Result->text(), QStringLiteral("OK\r"));
}

struct VolumeCase {
    const char* name;
    int first; // the run's first change: only shown
    int then;
    const char* frame;
};
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelVolumeParameter : public PanelTvTest,
                             public ::testing::WithParamInterface<VolumeCase> {};

// Ticked BtnSel does not hold the slider back: it has no such branch.
TEST_P(PanelVolumeParameter, FourDigitsEvenWithBtnSel) {
    const VolumeCase& c = GetParam();
    openPort();
    form().BtnSel->setChecked(true);
    form().Volume->setValue(c.first);
    EXPECT_EQ(form().VolumeVal->text(), QString::number(c.first));
    pumpFor(400ms);
    EXPECT_TRUE(sim().frames().empty());
    form().Volume->setValue(c.then);
    ASSERT_TRUE(pumpUntil([this] { return !sim().frames().empty(); }, kWait));
    pumpFor(400ms);
    EXPECT_EQ(sim().frames(), Frames{c.frame});
    EXPECT_EQ(form().VolumeVal->text(), QString::number(c.then));
}

INSTANTIATE_TEST_SUITE_P(Positions, PanelVolumeParameter,
                         ::testing::Values(VolumeCase{"Zero", 10, 0, "VOLM0000\r"},
                                           VolumeCase{"Seven", 1, 7, "VOLM0007\r"},
                                           VolumeCase{"Sixty", 1, 60, "VOLM0060\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A user's handling of the focused slider, by real key, mouse and wheel events: each ends its
// scroll with one more change, so that the delay starts even when the step only arms or moves
// nothing.
struct ScrollCase {
    const char* name;
    int tvVolume; // answered to the start-up query; 0 leaves the slider unarmed
    std::function<void(QSlider*)> scroll;
    const char* frame;
};
void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.name;
}

void Key(QSlider* slider, Qt::Key key) {
    QTest::keyClick(slider, key);
}

void Wheel(QSlider* slider, int notches) {
    const QPointF at = slider->rect().center();
    QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
}

const ScrollCase kScrollCases[] = {
    {"UnarmedRight", 0, [](QSlider* s) { Key(s, Qt::Key_Right); }, "VOLM0001\r"},
    {"ArmedRight", 25, [](QSlider* s) { Key(s, Qt::Key_Right); }, "VOLM0026\r"},
    {"ArmedLeft", 25, [](QSlider* s) { Key(s, Qt::Key_Left); }, "VOLM0024\r"},
    {"PastTheTop", 60, [](QSlider* s) { Key(s, Qt::Key_Right); }, "VOLM0060\r"},
    {"UnarmedPageUp", 0, [](QSlider* s) { Key(s, Qt::Key_PageUp); }, "VOLM0001\r"},
    {"ArmedPageDown", 25, [](QSlider* s) { Key(s, Qt::Key_PageDown); }, "VOLM0024\r"},
    {"Home", 25, [](QSlider* s) { Key(s, Qt::Key_Home); }, "VOLM0000\r"},
    {"EndPastTheTop", 60, [](QSlider* s) { Key(s, Qt::Key_End); }, "VOLM0060\r"},
    {"UnarmedWheel", 0, [](QSlider* s) { Wheel(s, 1); }, "VOLM0001\r"},
    {"ArmedWheel", 25, [](QSlider* s) { Wheel(s, 1); }, "VOLM0026\r"},
    // A click on the groove right of the handle: a page step towards it.
    {"UnarmedGrooveClick", 0,
     [](QSlider* s) {
         QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 4, s->height() / 2));
     },
     "VOLM0001\r"},
};

class PanelVolumeScroll : public PanelTvTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(PanelVolumeScroll, OneStepSendsOnceAfterTheDelay) {
    const ScrollCase& c = GetParam();
    tvsim::Options o = defaultOptions();
    o.volume = c.tvVolume;
    startSim(o);
    writeSettings(QString::fromLatin1(kShortTimeout));
    form().show();
    ASSERT_EQ(sim().frames(), kStartupQueries);
    ASSERT_EQ(TForm1Access::VolumeArmed(form()), c.tvVolume != 0);
    form().activateWindow();
    form().Volume->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    ASSERT_TRUE(form().Volume->hasFocus());
    sim().clearFrames();

    c.scroll(form().Volume);
    const auto scrolled = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([this] { return !sim().frames().empty(); }, kWait));
    EXPECT_GE(std::chrono::steady_clock::now() - scrolled, kDelayAtLeast);
    pumpFor(400ms);
    EXPECT_EQ(sim().frames(), Frames{c.frame});
    EXPECT_EQ(form().VolumeVal->text(), QString::number(form().Volume->value()));
}

INSTANTIATE_TEST_SUITE_P(Scrolls, PanelVolumeScroll, ::testing::ValuesIn(kScrollCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTvTest, InputKeyEchoesADifferentVolumeBack) {
    openPort();
    form().Volume->setValue(25); // arms
    sim().setVolume(18);
    ASSERT_TRUE(form().PressKey(QStringLiteral("ModeIN2")));
    EXPECT_EQ(form().Volume->value(), 18);
    EXPECT_EQ(form().VolumeVal->text(), QStringLiteral("18"));
    ASSERT_TRUE(pumpUntil([this] { return sim().frames().size() >= 3; }, kWait));
    EXPECT_EQ(sim().frames(), (Frames{"IAVD2   \r", "VOLM?   \r", "VOLM0018\r"}));

    // The same value again is no change: nothing goes back.
    sim().clearFrames();
    ASSERT_TRUE(form().PressKey(QStringLiteral("ModeTV")));
    ASSERT_TRUE(pumpUntil([this] { return sim().frames().size() >= 2; }, kWait));
    pumpFor(600ms); // a volume command would have followed the query by now
    EXPECT_EQ(sim().frames(), (Frames{"ITVD-   \r", "VOLM?   \r"}));
}

// The start-up query refused: the first step of the user's first drag only shows and arms; the
// rest of the drag and its release restart the delay.
TEST_F(PanelTvTest, RefusedStartUpQueryLeavesTheFirstDragStepToArm) {
    tvsim::Options o = defaultOptions();
    o.silent = true;
    startSim(o);
    openPort();
    QTimer::singleShot(50ms, [this] { sim().sendRaw("ERR\r"); });
    EXPECT_EQ(send(QStringLiteral("VOLM"), QStringLiteral("?")), QStringLiteral("ERR\r"));
    EXPECT_FALSE(TForm1Access::VolumeArmed(form()));
    sim().clearFrames();
    sim().setOptions(defaultOptions());

    form().Volume->setSliderDown(true);
    Step(form().Volume, +1);
    EXPECT_TRUE(TForm1Access::VolumeArmed(form()));
    EXPECT_EQ(form().VolumeVal->text(), QStringLiteral("1"));
    Step(form().Volume, +1);
    Step(form().Volume, +1);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("3")) << "the position beside the handle";
    std::this_thread::sleep_for(200ms); // off the event loop: the delay cannot end meanwhile
    // The release changes nothing but still counts: the delay starts again.
    form().Volume->setSliderDown(false);
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([this] { return !sim().frames().empty(); }, kWait));
    EXPECT_GE(std::chrono::steady_clock::now() - released, kDelayAtLeast);
    pumpFor(400ms);
    EXPECT_EQ(sim().frames(), Frames{"VOLM0003\r"});
}

} // namespace
