/*
 * Checks how an error text is finished and how a failing handler is reported. WithFullStop is
 * tried on a table of endings. RunGuarded is then given handlers that throw different things,
 * while a BoxAnswerer closes the modal box and records it, without which the call would wait for a
 * user.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <stdexcept>

#include "ErrorDisplay.h"
#include "Exception.h"
#include "ModalProbe.h"

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct StopCase {
    const char* name;
    const char* text;
    const char* shown;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class FullStop : public testing::TestWithParam<StopCase> {};

// The rule compares the last character's code with that of the full stop, 2E: "/" is 2F and gets
// one, "!" is 21 and a blank is 20, so they get none. The full-width exclamation mark lies far
// above and gets one too, and an empty text stays empty.
TEST_P(FullStop, AppendedOnlyAfterCharactersAboveTheFullStop) {
    EXPECT_EQ(WithFullStop(U(GetParam().text)), U(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullStop,
    testing::Values(StopCase{"empty", "", ""}, StopCase{"letter", "abc", "abc."},
                    StopCase{"fullStop", "abc.", "abc."}, StopCase{"exclamation", "abc!", "abc!"},
                    StopCase{"slashAbove", "a/", "a/."}, StopCase{"space", "abc ", "abc "},
                    StopCase{"japanese", "ポートをオープンできませんでした",
                             "ポートをオープンできませんでした."},
                    StopCase{"fullWidthExclamation", "二重起動です！！", "二重起動です！！."}),
    [](const auto& info) { return std::string(info.param.name); });

class RunGuardedTest : public testing::Test {};

struct ThrowCase {
    const char* name;
    std::function<void()> handler;
    const char* shown;
};

// Exceptions of other types, and even a thrown int, still bring up the box but with an empty text,
// so "hidden" must not appear in it.
TEST_F(RunGuardedTest, ShowsWhatTheHandlerThrowsAndGoesOn) {
    const ThrowCase cases[] = {
        {"ours", [] { throw Exception("ポートをオープンできませんでした"); },
         "ポートをオープンできませんでした."},
        // The reason goes on a line of its own, after the design's text and its full stop.
        {"withReason",
         [] { throw Exception("ポートをオープンできませんでした", "COM3 の装置がありません."); },
         "ポートをオープンできませんでした.\nCOM3 の装置がありません."},
        {"markupShownAsText", [] { throw Exception("<b>/tmp/a<b>.INI"); }, "<b>/tmp/a<b>.INI."},
        {"notOurs", [] { throw std::runtime_error("hidden"); }, ""},
        {"notAnException", [] { throw 42; }, ""},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new answerer for each case, so the count of one box belongs to this handler alone.
        BoxAnswerer answerer;
        RunGuarded(c.handler); // returns: nothing escaped
        ASSERT_EQ(answerer.boxes().size(), 1u);
        const BoxAnswerer::Box& seen = answerer.boxes().front();
        EXPECT_EQ(seen.title, "ORBEL Controler");
        EXPECT_EQ(seen.text, U(c.shown));
        EXPECT_EQ(seen.textFormat, Qt::PlainText);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    }
}

TEST_F(RunGuardedTest, ShowsNothingWhenTheHandlerSucceeds) {
    BoxAnswerer answerer;
    // Counts the calls, so that a RunGuarded that never ran the handler could not pass merely by
    // showing no box.
    int ran = 0;
    RunGuarded([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // The box of a failure is shown before RunGuarded returns.
    EXPECT_TRUE(answerer.boxes().empty());
}

} // namespace
