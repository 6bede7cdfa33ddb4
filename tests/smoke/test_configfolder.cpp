/*
 * Checks how UserConfigFolder picks a folder from two values, which are passed as arguments so
 * that no row has to change the environment. One test body runs once for each row, and the row's
 * name becomes the test's name.
 */
#include <gtest/gtest.h>

#include "ConfigFolder.h"

namespace {

struct FolderCase {
    const char* name;
    const char* xdgConfigHome; // null: unset
    const char* home;          // null: unset
    const char* expected;
};

class UserConfigFolderTable : public testing::TestWithParam<FolderCase> {};

TEST_P(UserConfigFolderTable, FollowsTheBaseDirectoryRules) {
    const FolderCase& c = GetParam();
    EXPECT_EQ(UserConfigFolder(c.xdgConfigHome, c.home), c.expected);
}

// The first value counts only when it begins with a slash; unset, empty and relative ones all fall
// back to home plus "/.config". A null home adds nothing in front, which leaves "/.config".
INSTANTIATE_TEST_SUITE_P(
    Table, UserConfigFolderTable,
    testing::Values(FolderCase{"absoluteXdg", "/xdg", "/home/u", "/xdg"},
                    FolderCase{"absoluteXdgWithoutHome", "/xdg", nullptr, "/xdg"},
                    FolderCase{"unsetXdg", nullptr, "/home/u", "/home/u/.config"},
                    FolderCase{"emptyXdgIsIgnored", "", "/home/u", "/home/u/.config"},
                    FolderCase{"relativeXdgIsIgnored", "cfg", "/home/u", "/home/u/.config"},
                    FolderCase{"dotRelativeXdgIsIgnored", "./cfg", "/home/u", "/home/u/.config"},
                    FolderCase{"nothingSet", nullptr, nullptr, "/.config"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
