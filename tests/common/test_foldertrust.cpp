// The private-group rule's view of the accounts: which sources of accounts list them all.

#include <gtest/gtest.h>

#include "FolderTrust.h"

namespace {

TEST(FolderTrust, OnlyListingsOfTheFilesAndSystemdCountAsEveryAccount) {
    const struct {
        const char* nsswitch;
        bool every;
    } cases[] = {
        {"passwd: files systemd\ngroup: files systemd\n", true},
        {"passwd:compat\n", true},
        {"# passwd: sss\npasswd:\tfiles # ldap later\n", true},
        {"group: sss\n", true}, // no passwd line: the files alone
        {"", true},
        {"passwd: files sss\n", false},
        {"passwd:sss files\n", false},
        {"  passwd: files [NOTFOUND=return] ldap\n", false},
        {"passwd: files [NOTFOUND=return] systemd\n", true},
        {"passwd: files winbind\n", false},
        {"passwd: nis\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nsswitch);
        EXPECT_EQ(foldertrust::ListsEveryAccount(c.nsswitch), c.every);
    }
}

// A group whose one member is the user, as its group entry says: private only while a complete
// listing shows no other account with it as its primary group. A listing that does not hold the
// user is no complete one (a directory service's accounts left out).
TEST(FolderTrust, APrivateGroupNeedsAListingThatHoldsEveryAccount) {
    struct Table : foldertrust::Accounts {
        std::optional<std::vector<foldertrust::Account>> listed;
        std::optional<foldertrust::Group> group(gid_t) const override {
            return foldertrust::Group{"me", {"me"}};
        }
        std::optional<foldertrust::Account> user(uid_t uid) const override {
            return foldertrust::Account{"me", uid, 1000};
        }
        std::optional<std::vector<foldertrust::Account>> users() const override { return listed; }
    };
    const struct {
        const char* name;
        std::optional<std::vector<foldertrust::Account>> listed;
        bool isPrivate;
    } cases[] = {
        {"listed alone", std::vector<foldertrust::Account>{{"me", 1000, 1000}}, true},
        {"another's primary group",
         std::vector<foldertrust::Account>{{"me", 1000, 1000}, {"friend", 1001, 1000}}, false},
        {"listing failed", std::nullopt, false},
        {"listing without the user", std::vector<foldertrust::Account>{{"root", 0, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table accounts;
        accounts.listed = c.listed;
        EXPECT_EQ(foldertrust::IsPrivateGroup(1000, 1000, accounts), c.isPrivate);
    }
}

} // namespace
