#pragma once
// The accounts database as a test wants it, for the folder-trust rule: the effective user with
// the effective group as its primary group, and that group either private to it or shared with
// another account, or private as far as it says while the accounts cannot be listed (a failing
// listing, a directory service that does not list its accounts). Installed for the object's
// lifetime.

#include <unistd.h>

#include "FolderTrust.h"

namespace orbeltest {

class FakeAccounts : public foldertrust::Accounts {
public:
    enum class Group { Private, SharedByMember, SharedAsPrimary, Unlisted };

    explicit FakeAccounts(Group kind) : kind_(kind) { testAccounts = this; }
    ~FakeAccounts() override { testAccounts = nullptr; }
    FakeAccounts(const FakeAccounts&) = delete;
    FakeAccounts& operator=(const FakeAccounts&) = delete;

    std::optional<foldertrust::Group> group(gid_t gid) const override {
        if (gid != ::getegid()) {
            return std::nullopt;
        }
        foldertrust::Group g{"me", {}};
        if (kind_ == Group::SharedByMember) {
            g.members = {"me", "friend"};
        }
        return g;
    }
    std::optional<foldertrust::Account> user(uid_t uid) const override {
        if (uid != ::geteuid()) {
            return std::nullopt;
        }
        return foldertrust::Account{"me", uid, ::getegid()};
    }
    std::optional<std::vector<foldertrust::Account>> users() const override {
        if (kind_ == Group::Unlisted) {
            return std::nullopt;
        }
        std::vector<foldertrust::Account> all{{"me", ::geteuid(), ::getegid()}};
        all.push_back({"friend", ::geteuid() + 1,
                       kind_ == Group::SharedAsPrimary ? ::getegid() : ::getegid() + 1});
        return all;
    }

private:
    Group kind_;
};

} // namespace orbeltest
