/*
 * Describes a COM number by going through the same choices as the open, but opening no device. A
 * link in the ports folder decides first: its folder must pass the trust check, then its target
 * must exist, be a character device and not be refused as a console, and only then is it called an
 * adapter or a plain link. Without a link, the built-in /dev/ttyS(n-1) is considered. NamedPorts
 * runs this over the whole range and keeps whatever got a kind other than Nothing.
 */
#include "PortInfo.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "PortName.h"
#include "SysIo.h"

namespace portinfo {

namespace {

namespace fs = std::filesystem;

const char* kindOf(const fs::file_status& status) {
    switch (status.type()) {
    case fs::file_type::directory:
        return "フォルダ";
    case fs::file_type::regular:
        return "ファイル";
    case fs::file_type::fifo:
        return "FIFO";
    case fs::file_type::socket:
        return "ソケット";
    default:
        return "装置でないもの";
    }
}

// The adapter folder's name for this device, if it has one.
std::string adapterName(const fs::path& written, const fs::path& device) {
    // An entry matches by its path as written or by the device it resolves to, so com3 pointing
    // straight at /dev/ttyUSB0 still shows the name of the adapter behind it. The first match
    // wins; a folder that cannot be read gives an empty name.
    std::error_code ec;
    const fs::path folder = fs::absolute(portname::adapterFolder(), ec);
    if (ec) {
        return {};
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->path().lexically_normal() == written.lexically_normal() ||
            fs::canonical(it->path(), e) == device) {
            return it->path().string();
        }
    }
    return {};
}

// What the list says of a port the open refuses as a console, or empty for one it opens.
std::string consoleText(const std::string& device, portname::Consoles::Verdict verdict) {
    // Unknown gets a text as well, because a built-in port that may be the console is refused like
    // a certain one. Only Port falls through to the empty text, which callers read as "go on".
    switch (verdict) {
    case portname::Consoles::Verdict::Console:
        return device + ": このマシンのコンソール (使えません)";
    case portname::Consoles::Verdict::Unknown:
        return device + ": 内蔵ポート (コンソールがどの装置か分からないため使えません)";
    case portname::Consoles::Verdict::Port:
        break;
    }
    return {};
}

} // namespace

Description Describe(int portNo) {
    return Describe(portNo, SysIo::posix());
}

Description Describe(int portNo, SysIo& io) {
    Description d;
    d.portNo = portNo;
    const fs::path link = portname::linkPath(portNo);
    std::error_code ec;
    // is_symlink looks at the link itself, so a link whose target is gone still enters this branch
    // and is reported as Missing instead of falling through to the built-in port.
    if (fs::is_symlink(link, ec)) {
        // Comes before the target is read: a link in a folder that fails the check is described by
        // the folder's problem alone.
        if (const std::string problem = portname::portsFolderProblem(); !problem.empty()) {
            d.kind = Kind::Untrusted;
            d.text = problem;
            return d;
        }
        const fs::path written = fs::read_symlink(link, ec);
        // A relative target counts from the folder holding the link, not from the current
        // directory: ports/com3 leading to ../x means ports/../x.
        const fs::path target = written.is_absolute() ? written : link.parent_path() / written;
        const fs::file_status status = fs::status(link, ec);
        if (ec || !fs::exists(status)) {
            d.kind = Kind::Missing;
            d.text = "リンク先がありません: " + written.string();
            return d;
        }
        const fs::path device = fs::canonical(link, ec);
        if (status.type() != fs::file_type::character) {
            d.kind = Kind::NotSerial;
            d.text =
                "シリアルポートではありません: " + written.string() + " (" + kindOf(status) + ")";
            return d;
        }
        // The verdict must come before the adapter and link descriptions, or a link to the console
        // would be listed as usable. It is asked for the link's path, and stat follows that to the
        // device.
        if (std::string text =
                consoleText(device.string(), portname::consoleVerdict(link.string(), io));
            !text.empty()) {
            d.kind = Kind::Console;
            d.text = std::move(text);
            return d;
        }
        const std::string adapter = adapterName(target, device);
        if (!adapter.empty()) {
            d.kind = Kind::Adapter;
            d.text = "USB アダプター: " + adapter;
            return d;
        }
        d.kind = Kind::Link;
        d.text = "リンク先: " + written.string();
        // The resolved device is added only when it tells more than the target: a link to
        // /dev/ttyUSB0 shows that alone, while one to /dev/modem, itself a link to ttyUSB0, shows
        // both.
        if (device != target.lexically_normal()) {
            d.text += " (" + device.string() + ")";
        }
        return d;
    }
    if (fs::exists(link, ec)) {
        d.kind = Kind::NotSerial;
        d.text = "シリアルポートではありません: " + link.string() + " (" +
                 kindOf(fs::status(link, ec)) + ")";
        return d;
    }
    const std::string builtIn = "/dev/ttyS" + std::to_string(portNo - 1);
    // COM1 is ttyS0, so numbers below 1 have no built-in port; the range test runs first and keeps
    // them from being looked up.
    if (portNo >= 1 && portname::isRealTtyS(portNo - 1, io)) {
        if (std::string text = consoleText(builtIn, portname::consoleVerdict(builtIn, io));
            !text.empty()) {
            d.kind = Kind::Console;
            d.text = std::move(text);
        } else {
            d.kind = Kind::BuiltIn;
            d.text = "内蔵ポート: " + builtIn;
        }
        return d;
    }
    d.kind = Kind::Nothing;
    d.text = "デバイスがありません";
    return d;
}

std::vector<Description> NamedPorts() {
    std::vector<Description> named;
    for (int n = 1; n <= portname::kHighestPort; ++n) {
        Description d = Describe(n);
        if (d.kind != Kind::Nothing) {
            named.push_back(std::move(d));
        }
    }
    return named;
}

} // namespace portinfo
