/*
 * Judges a folder from its stat result and creates missing folders for the user alone. Judge
 * checks owner and mode bits, and turns to IsPrivateGroup only when the group may write.
 * IsPrivateGroup combines three lookups of Accounts: the user, the group and the full account
 * listing. A lookup that fails gives an empty optional, which ends as "not private", so doubt
 * leads to refusal. Why and Remedy put the resulting Problem into words, while MakePrivateFolders
 * works on its own and does not call Judge.
 */
#include "FolderTrust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

namespace foldertrust {

namespace {

// Big enough for the largest entries NSS returns in practice; ERANGE doubles it.
constexpr std::size_t kFirstBuffer = 4096;
// Doubling from 4096 reaches this limit exactly, so a lookup tries at most nine sizes before it
// gives up as if the entry were unknown.
constexpr std::size_t kLastBuffer = 1 << 20;

// getpwent walks one cursor for the whole process.
std::mutex passwdWalk;

} // namespace

std::optional<Group> Accounts::group(gid_t gid) const {
    for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 2) {
        std::vector<char> buffer(size);
        struct ::group entry {};
        struct ::group* found = nullptr;
        const int r = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (r == ERANGE) {
            continue;
        }
        // A missing entry is reported as success with a null result, so both conditions are needed
        // before found is used.
        if (r != 0 || found == nullptr) {
            return std::nullopt;
        }
        // The entry's strings lie inside buffer, which dies with this iteration; the name and
        // members are therefore copied out.
        Group g;
        g.name = found->gr_name;
        for (char** m = found->gr_mem; m != nullptr && *m != nullptr; ++m) {
            g.members.emplace_back(*m);
        }
        return g;
    }
    return std::nullopt;
}

std::optional<Account> Accounts::user(uid_t uid) const {
    for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 2) {
        std::vector<char> buffer(size);
        struct ::passwd entry {};
        struct ::passwd* found = nullptr;
        const int r = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (r == ERANGE) {
            continue;
        }
        if (r != 0 || found == nullptr) {
            return std::nullopt;
        }
        return Account{found->pw_name, found->pw_uid, found->pw_gid};
    }
    return std::nullopt;
}

std::optional<std::vector<Account>> Accounts::users() const {
    {
        std::ifstream nsswitch("/etc/nsswitch.conf");
        std::string text(64 * 1024, '\0');
        nsswitch.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A file that cannot be opened leaves the count at 0, hence an empty text, which
        // ListsEveryAccount accepts.
        text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, nsswitch.gcount())));
        if (!ListsEveryAccount(text)) {
            return std::nullopt;
        }
    }
    std::vector<Account> all;
    // Held from setpwent to endpwent, since a second walk in between would move the same cursor.
    // The loop leaves by break, not return, so that endpwent still runs.
    const std::lock_guard lock(passwdWalk);
    ::setpwent();
    std::vector<char> buffer(kFirstBuffer);
    bool complete = false;
    for (;;) {
        struct ::passwd entry {};
        struct ::passwd* found = nullptr;
        const int r = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        // Once the buffer has its largest size, ERANGE falls through to the error branch below and
        // the listing counts as incomplete.
        if (r == ERANGE && buffer.size() < kLastBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // ENOENT is the listing's end; any other error leaves it short.
        if (r == ENOENT || (r == 0 && found == nullptr)) {
            complete = true;
            break;
        }
        if (r != 0) {
            break;
        }
        all.push_back({found->pw_name, found->pw_uid, found->pw_gid});
    }
    ::endpwent();
    if (!complete) {
        return std::nullopt;
    }
    return all;
}

bool ListsEveryAccount(const std::string& nsswitch) {
    std::istringstream lines(nsswitch);
    std::string line;
    while (std::getline(lines, line)) {
        // Without a '#', find gives npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        // "passwd:" and its sources, the first of which may follow the colon without a space.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 7, "passwd:") != 0) {
            continue;
        }
        std::istringstream words(line.substr(start + 7));
        for (std::string source; words >> source;) {
            // "[NOTFOUND=return]": an action, no source.
            if (source.front() == '[') {
                // An action may hold spaces, as in "[NOTFOUND=return SUCCESS=continue]", and then
                // arrives as several words; they are skipped up to the one that ends in ']'.
                while (source.back() != ']' && words >> source) {
                }
                continue;
            }
            if (source != "files" && source != "compat" && source != "systemd") {
                return false;
            }
        }
        // The first passwd line decides; later ones are not looked at.
        return true;
    }
    return true;
}

const Accounts& Accounts::current() {
    static const Accounts system;
    return testAccounts != nullptr ? *testAccounts : system;
}

bool IsPrivateGroup(gid_t gid, uid_t uid, const Accounts& accounts) {
    const std::optional<Account> me = accounts.user(uid);
    const std::optional<Group> group = accounts.group(gid);
    if (!me || !group) {
        return false;
    }
    // A user's primary group often does not name that user in its member list, so either form of
    // membership is enough.
    const bool member = me->gid == gid || std::find(group->members.begin(), group->members.end(),
                                                    me->name) != group->members.end();
    if (!member) {
        return false;
    }
    for (const std::string& name : group->members) {
        if (name != me->name) {
            return false;
        }
    }
    const std::optional<std::vector<Account>> all = accounts.users();
    if (!all ||
        std::none_of(all->begin(), all->end(), [&](const Account& a) { return a.uid == uid; })) {
        return false;
    }
    // Catches accounts that the member list does not show: with uid 1000 and gid 1000, an account
    // 1001 whose primary group is 1000 makes the answer false. Comparing uids lets a second name
    // for the same uid pass.
    return std::none_of(all->begin(), all->end(),
                        [&](const Account& a) { return a.gid == gid && a.uid != uid; });
}

Problem Judge(const struct stat& folder) {
    const uid_t me = ::geteuid();
    // Root's own folders (a program installed by the system) are as safe as the user's.
    if (folder.st_uid != me && folder.st_uid != 0) {
        return Problem::OtherOwner;
    }
    // A sticky bit does not help: whoever may make files there may make the one we would use.
    if ((folder.st_mode & S_IWOTH) != 0) {
        return Problem::OthersMayWrite;
    }
    // Mode 0755 never gets here with a lookup, 0775 needs one, and 0777 was refused above without
    // any. A folder owned by root is also measured against the effective user's group.
    if ((folder.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(folder.st_gid, me)) {
        return Problem::OthersMayWrite;
    }
    return Problem::None;
}

std::string Why(Problem problem) {
    switch (problem) {
    case Problem::OtherOwner:
        return "フォルダーが他のユーザーのものです";
    case Problem::OthersMayWrite:
        return "フォルダーに他のユーザーも書き込めます";
    case Problem::None:
        break;
    }
    return {};
}

std::string Remedy(Problem problem, const std::string& path) {
    switch (problem) {
    case Problem::OtherOwner:
        return "自分のフォルダーを使うか、" + path + " の所有者に直してもらってください.";
    case Problem::OthersMayWrite:
        // Both bits are cleared because OthersMayWrite does not tell whether the group or everyone
        // had the access.
        return "chmod g-w,o-w " + path + " を実行してください.";
    case Problem::None:
        break;
    }
    return {};
}

int MakePrivateFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    // The search starts at 1 to pass over a leading slash: "/a/b" gives the steps "/a" and "/a/b",
    // the last when end is npos. Parents thus come before their children.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = path.substr(0, end);
        // A doubled or trailing slash gives a step ending in '/', whose folder was already handled
        // by the step before.
        if (!step.empty() && step.back() != '/') {
            if (::mkdir(step.c_str(), 0700) == 0) {
                // The umask may take bits from the owner too.
                ::chmod(step.c_str(), 0700);
            } else if (errno != EEXIST) {
                // Folders made by earlier steps stay in place. EEXIST is passed over, as the step
                // may be an existing parent.
                return errno;
            }
        }
        if (end == std::string::npos) {
            break;
        }
    }
    // EEXIST could also have meant a plain file, so the final path is checked once more.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace foldertrust
