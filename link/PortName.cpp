/*
 * Maps COM numbers to devices, tells which of them must not be opened because they are consoles,
 * and gives newly found USB adapters a number. A number's link in the ports folder takes
 * precedence over the built-in /dev/ttyS(n-1), and links count only while the folder passes the
 * trust check. Consoles are recognised by device number, so a link or a second name for the same
 * device is caught too. Numbering writes links that the lookups here then read, so a number once
 * given lasts as long as its link.
 */
#include "PortName.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ConfigFolder.h"
#include "FolderTrust.h"
#include "SysIo.h"

namespace portname {

std::string portsFolder() {
    return ProgramConfigFolder() + "/ports";
}

std::string linkPath(int portNo) {
    return portsFolder() + "/com" + std::to_string(portNo);
}

std::string portsFolderProblem() {
    const std::string folder = portsFolder();
    struct stat st {};
    // A folder that cannot be examined is no problem here; one that does not exist yet simply
    // holds no links.
    if (::stat(folder.c_str(), &st) != 0) {
        return {};
    }
    const foldertrust::Problem problem = foldertrust::Judge(st);
    if (problem == foldertrust::Problem::None) {
        return {};
    }
    return "ポートのフォルダ " + folder + " のリンクはたどりません (" + foldertrust::Why(problem) +
           ")。" + foldertrust::Remedy(problem, folder);
}

// lstat does not follow the link, so one whose target is gone counts as well. An ordinary file of
// that name counts too.
bool hasLink(int portNo) {
    struct stat st {};
    return ::lstat(linkPath(portNo).c_str(), &st) == 0;
}

std::string devicePath(int portNo) {
    std::string link = linkPath(portNo);
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        return link;
    }
    // In 64 bits: "PORT" may hold any integer, and the lowest has no predecessor in int. Numbers
    // out of range name a device that does not exist.
    return "/dev/ttyS" + std::to_string(static_cast<long long>(portNo) - 1);
}

namespace {
// A file that cannot be opened reads as empty text, which isRealTtyS takes as "no port".
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

Consoles::Consoles(SysIo& io) {
    std::string names;
    // When the active consoles cannot be learned, known_ stays false and of() answers Unknown for
    // built-in ports instead of letting them through.
    known_ = io.activeConsoles(names);
    if (known_) {
        add(names, "/dev", io);
    }
}

Consoles::Consoles(const std::string& activeConsoles, const std::string& devDir) {
    add(activeConsoles, devDir, SysIo::posix());
}

void Consoles::add(const std::string& activeConsoles, const std::string& devDir, SysIo& io) {
    std::istringstream names(activeConsoles);
    std::string name;
    // Names are separated by white space: "tty0 ttyS0" with "/dev" looks at /dev/tty0 and
    // /dev/ttyS0. A name without a character device behind it is skipped.
    while (names >> name) {
        struct stat console {};
        if (io.stat((devDir + "/" + name).c_str(), &console) == 0 && S_ISCHR(console.st_mode)) {
            named_.push_back(console.st_rdev);
        }
    }
}

bool Consoles::has(dev_t device) const {
    // Opening the console device or our own terminal would write to whatever that is.
    if (device == makedev(5, 1) || device == makedev(5, 0) ||
        (major(device) == 4 && minor(device) < 64)) {
        return true;
    }
    return std::find(named_.begin(), named_.end(), device) != named_.end();
}

// A certain console is reported before the doubt is considered. With the consoles unknown, only
// built-in ports become Unknown; a USB adapter stays Port.
Consoles::Verdict Consoles::of(const std::string& path, const struct stat& st) const {
    if (has(st.st_rdev)) {
        return Verdict::Console;
    }
    if (!known_ && isBuiltIn(path, &st)) {
        return Verdict::Unknown;
    }
    return Verdict::Port;
}

Consoles::Verdict consoleVerdict(const std::string& path, SysIo& io) {
    struct stat device {};
    // Port here means only "not a console": a path that is missing or no character device gets it
    // too, so callers check existence themselves.
    if (io.stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return Consoles::Verdict::Port;
    }
    return Consoles(io).of(path, device);
}

// Either sign is enough: the resolved name begins with ttyS, as for com1 leading to /dev/ttyS0, or
// the device number is 4:64 or higher, which catches a node under another name. A null st leaves
// the name alone to decide.
bool isBuiltIn(const std::string& path, const struct stat* st) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec && resolved.filename().string().rfind("ttyS", 0) == 0) {
        return true;
    }
    return st && S_ISCHR(st->st_mode) && major(st->st_rdev) == 4 && minor(st->st_rdev) >= 64;
}

bool isConsoleDevice(const std::string& path, const std::string& activeConsoles,
                     const std::string& devDir) {
    struct stat device {};
    return ::stat(path.c_str(), &device) == 0 && S_ISCHR(device.st_mode) &&
           Consoles(activeConsoles, devDir).has(device.st_rdev);
}

bool portExists(int portNo) {
    return portExists(portNo, SysIo::posix());
}

bool portExists(int portNo, SysIo& io) {
    const std::string link = linkPath(portNo);
    struct stat st {};
    // An existing link decides alone: if com1 leads nowhere, the answer is false even when ttyS0
    // is real, in line with devicePath, which returns the link.
    if (::lstat(link.c_str(), &st) == 0) {
        struct stat target {};
        return portsFolderProblem().empty() && io.stat(link.c_str(), &target) == 0 &&
               S_ISCHR(target.st_mode) && consoleVerdict(link, io) == Consoles::Verdict::Port;
    }
    if (portNo < 1 || !isRealTtyS(portNo - 1, io)) {
        return false;
    }
    return consoleVerdict("/dev/ttyS" + std::to_string(portNo - 1), io) == Consoles::Verdict::Port;
}

bool isRealTtyS(int k) {
    return isRealTtyS(k, SysIo::posix());
}

bool isRealTtyS(int k, SysIo& io) {
    const std::string type =
        readFile(io.systemPath("/sys/class/tty/ttyS" + std::to_string(k) + "/type"));
    // The kernel offers ttyS nodes without hardware behind them and reports type 0 for those.
    // "4\n" reads as 4 and is real; "0\n" or a missing file is not.
    return !type.empty() && std::atoi(type.c_str()) != 0;
}

std::string adapterFolder() {
    const char* folder = std::getenv("ORBEL_ADAPTER_FOLDER");
    return folder && folder[0] != '\0' ? folder : "/dev/serial/by-id";
}

namespace {

namespace fs = std::filesystem;

// COM1 and COM2 are thus never given to an adapter by the numbering below.
constexpr int kFirstAdapterPort = 3;
constexpr int kLastAdapterPort = kHighestPort;

// Where each link in the ports folder leads: its target as written (made absolute) and, when it
// resolves, the device behind it.
struct LinkTarget {
    fs::path written;
    fs::path device;
};

std::vector<LinkTarget> linkTargets(const fs::path& ports) {
    std::vector<LinkTarget> targets;
    std::error_code ec;
    for (fs::directory_iterator it(ports, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_symlink(e)) {
            continue;
        }
        LinkTarget t;
        // A link whose target is gone keeps its written path while device stays empty. That is how
        // an unplugged adapter holds its number: plugged in again under the same name, it matches
        // by path.
        const fs::path written = fs::read_symlink(it->path(), e);
        if (!e) {
            t.written = (written.is_absolute() ? written : ports / written).lexically_normal();
        }
        t.device = fs::canonical(it->path(), e);
        targets.push_back(std::move(t));
    }
    return targets;
}

std::string noNumberLeftText() {
    return "新しいアダプターに付ける COM 番号が残っていません (COM" +
           std::to_string(kFirstAdapterPort) + " から COM" + std::to_string(kLastAdapterPort) +
           " は使用済み)。" + portsFolder() + " の使わないリンクを消してください.";
}
} // namespace

// Numbers the adapters as a side effect. The text is empty also when numbering stopped early,
// since the flag is cleared before anything can return.
std::string numberNewAdaptersNotice() {
    bool noneLeft = false;
    numberNewAdapters(&noneLeft);
    return noneLeft ? noNumberLeftText() : std::string();
}

// Returns the numbers newly given. Adapters already linked are left as they are, so a repeated
// call with nothing new plugged in creates no links.
std::vector<int> numberNewAdapters(bool* noneLeft) {
    std::vector<int> given;
    if (noneLeft != nullptr) {
        *noneLeft = false;
    }
    std::error_code ec;
    const fs::path folder = fs::absolute(adapterFolder(), ec);
    if (ec) {
        return given;
    }
    std::vector<fs::path> adapters;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        adapters.push_back(it->path());
    }
    if (adapters.empty()) {
        return given;
    }
    // Plugged in together, adapters are numbered in the order of their names.
    std::sort(adapters.begin(), adapters.end());

    const fs::path ports = portsFolder();
    // Made for the user alone whatever the umask, so that its links are trusted.
    if (foldertrust::MakePrivateFolders(ports) != 0 || !portsFolderProblem().empty()) {
        return given;
    }
    std::vector<LinkTarget> targets = linkTargets(ports);
    for (const fs::path& adapter : adapters) {
        std::error_code e;
        const fs::path device = fs::canonical(adapter, e);
        if (e || !fs::is_character_file(device, e)) {
            continue; // an entry that leads nowhere, or not to a device, is no adapter
        }
        const fs::path written = adapter.lexically_normal();
        // The device is compared as well as the path, so an adapter the user linked by its
        // /dev/ttyUSB name gets no second number. An empty device must not count as a match, hence
        // the test.
        const bool linked = std::any_of(targets.begin(), targets.end(), [&](const LinkTarget& t) {
            return t.written == written || (!t.device.empty() && t.device == device);
        });
        if (linked) {
            continue;
        }
        bool numbered = false;
        for (int n = kFirstAdapterPort; n <= kLastAdapterPort && !numbered; ++n) {
            const fs::path link = ports / ("com" + std::to_string(n));
            // exists follows links and would call a number with a dangling link free, so
            // is_symlink is asked first. A real built-in port's number is passed over because a
            // link there would hide it: with com3 taken and ttyS3 real, the next adapter becomes
            // COM5.
            if (fs::is_symlink(link, e) || fs::exists(link, e) || isRealTtyS(n - 1)) {
                continue;
            }
            // Fails when a link appeared meanwhile: then the next number is tried.
            fs::create_symlink(written, link, e);
            if (!e) {
                given.push_back(n);
                // Remembered at once, so a later entry of the same folder leading to the same
                // device is seen as linked.
                targets.push_back({written, device});
                numbered = true;
            }
        }
        // The loop goes on after this: adapters that follow may already be linked, and each is
        // still checked.
        if (!numbered && noneLeft != nullptr) {
            *noneLeft = true;
        }
    }
    return given;
}

} // namespace portname
