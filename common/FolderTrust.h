#pragma once
// Whether a folder may hold what the user trusts (the settings file, the ports folder's links):
// it belongs to the user or to root, and no one else may change what is in it. A folder that the
// group may write is accepted when that group is the user's own private group (its one member is
// the user, and no other account has it as its primary group), the layout a umask of 002 gives on
// systems that make a group for each user.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct stat;

namespace foldertrust {

enum class Problem {
    None,
    OtherOwner,    // belongs to another user (root aside)
    OthersMayWrite // a group that is not the user's own, or everyone, may write it
};

// The accounts database as far as the rule needs it: through getgrgid_r, getpwuid_r and getpwent
// in production, a table in tests. users() is every account, or none when that cannot be known:
// the listing failed, or a source of accounts may not list them all (ListsEveryAccount).
struct Group {
    std::string name;
    std::vector<std::string> members;
};
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};
class Accounts {
public:
    virtual ~Accounts() = default;
    virtual std::optional<Group> group(gid_t gid) const;
    virtual std::optional<Account> user(uid_t uid) const;
    virtual std::optional<std::vector<Account>> users() const;

    // The system's, unless a test has put its own in its place.
    static const Accounts& current();
    // Test seam: when set, current() gives this.
    static inline const Accounts* testAccounts = nullptr;
};

// Whether the passwd line of an nsswitch.conf text names only sources whose listing holds every
// account (files, compat, systemd). A directory service (sss, ldap, winbind, nis ...) may list
// none or some of its accounts, so that one sharing a group would go unseen. Without a passwd
// line, the C library reads the files alone.
bool ListsEveryAccount(const std::string& nsswitch);

// Whether gid is uid's private group: uid belongs to it, no other user is a member, and no other
// account has it as its primary group. False when the group or the user is unknown, or when the
// accounts cannot all be listed (nor is a listing that lacks uid itself complete).
bool IsPrivateGroup(gid_t gid, uid_t uid, const Accounts& accounts = Accounts::current());

// The folder with this status judged for the effective user.
Problem Judge(const struct stat& folder);

// The reason in words ("フォルダーに他のユーザーも書き込めます"); empty for None.
std::string Why(Problem problem);
// What the user can do about it, for the folder at path, ending in a full stop.
std::string Remedy(Problem problem, const std::string& path);

// Makes the folder and each missing folder above it for the user alone (0700), whatever the
// umask; folders already there are left as they are. 0 when the folder is there afterwards,
// else the errno of the step that failed.
int MakePrivateFolders(const std::string& path);

} // namespace foldertrust
