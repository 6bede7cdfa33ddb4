/*
 * Turns the simulator's argument strings into an Options value plus a help flag, and holds the
 * usage text. The arguments are read once from left to right, as "--flag value" or "--flag=value",
 * and a repeated option overwrites the earlier one. Numbers pass through one strict converter, and
 * anything malformed ends the parse with std::invalid_argument naming the flag or argument. Rules
 * that span several options are left to validate(), which runs on the finished set unless help was
 * asked for.
 */
#include "CommandLine.h"

#include <charconv>
#include <stdexcept>

namespace tvsim {

namespace {

// Takes an optional minus sign and decimal digits and nothing else: from_chars skips no spaces and
// accepts no "+". Negative numbers pass, so range checks are left to the caller or to validate().
int toInt(const std::string& flag, const std::string& text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For "12ms" from_chars succeeds with 12 and stops at the "m", so only the comparison of `end`
    // catches the rest. A number too large for int is reported through `ec`.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw std::invalid_argument("tvsim: " + flag + " needs a whole number, not \"" + text +
                                    "\"");
    }
    return value;
}

// The sign is not checked here: "-5" becomes -5 ms.
std::chrono::milliseconds toMs(const std::string& flag, const std::string& text) {
    return std::chrono::milliseconds(toInt(flag, text));
}

} // namespace

// The defaults and ranges are plain text, not taken from Options, so a change to an option or its
// default has to be made here as well.
std::string usage() {
    return "usage: tvsim [options]\n"
           "A simulated television on a pseudo-terminal, linked as comN in the ports folder,\n"
           "or on a TCP port of this machine (--listen).\n"
           "  --port N           serial port number (default 1)\n"
           "  --ports-dir DIR    folder of the comN links (default "
           "$XDG_CONFIG_HOME/orbel-controler/ports)\n"
           "  --power 0|1        power at start (default 1)\n"
           "  --volume N         volume at start, 0..60 (default 20)\n"
           "  --log FILE         log of frames and replies; - for standard output (default -)\n"
           "Network mode:\n"
           "  --listen HOST:PORT  listen on a loopback address instead (127.0.0.1:PORT,\n"
           "                     [::1]:PORT, localhost:PORT); port 0 picks a free one. Prints\n"
           "                     \"tvsim: listening on HOST:PORT\" with the port bound, on one\n"
           "                     line to standard output, once it takes connections. One\n"
           "                     connection at a time: a second waits until the first has gone.\n"
           "  --login NAME:PASSWORD  greet each connection with \"login: \" and \"Password: \",\n"
           "                     each answered by a line ended by CR (or CR LF); a wrong pair\n"
           "                     gets \"Login incorrect\" and the connection is closed\n"
           "  --idle-close SECONDS   close a connection that sent nothing for so long\n"
           "  --banner TEXT      send TEXT on each connection before anything else (the login\n"
           "                     prompt too)\n"
           "  --banner-after-login   send the banner once the login has passed instead\n"
           "Faults (on either line):\n"
           "  --silent           answer nothing\n"
           "  --delay MS         wait before each reply\n"
           "  --split-at K       send a reply's first K bytes, then the rest after --split-gap\n"
           "  --split-gap MS     the pause inside a split reply\n"
           "  --overlong N       answer every frame with N bytes (N >= 5)\n"
           "  --garbage          answer 1 to 4 random bytes of no reply form\n"
           "  --flood N          answer every frame with N bytes of random noise\n"
           "  --unsolicited MS   send bytes on its own every MS milliseconds\n"
           "  --hangup-after N   hang up when the N-th frame comes (it is not answered); on the\n"
           "                     network the listener closes too, as a set switched off\n"
           "  --help             show this and exit\n"
           "Runs until SIGINT, SIGTERM or SIGHUP. SIGUSR1 ends it as an adapter pulled out: the\n"
           "link is left pointing nowhere until the next tvsim on the same port takes it over.\n";
}

// `args` must not include the program name, since reading starts at index 0 and would reject it as
// unknown. --help does not stop the loop, so a bad argument after it still throws.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    cl.options.logPath = std::string(1, '-'); // not = "-": g++ 12 warns falsely (-Wrestrict)
    Options& o = cl.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::string value;
        bool inlineValue = false;
        // Only arguments that begin with "--" are split, and at the first "=": "--banner=a=b"
        // gives the flag "--banner" and the value "a=b". "-h=1" stays whole and ends up as an
        // unknown argument.
        if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            // The value has to be copied out before resize() cuts it off the flag.
            value = flag.substr(eq + 1);
            flag.resize(eq);
            inlineValue = true;
        }
        // Yields the inline value if there is one, otherwise consumes the following argument by
        // moving `i`, so call it once per option. Whatever follows is taken as it is: "--log
        // --silent" logs to a file named "--silent". An inline value may be empty, as in "--log=",
        // and then the next argument is left alone.
        auto next = [&]() -> const std::string& {
            if (inlineValue) {
                return value;
            }
            if (i + 1 >= args.size()) {
                throw std::invalid_argument("tvsim: " + flag + " needs a value");
            }
            return args[++i];
        };
        // Without this check "--silent=0" would switch silence on, because the value would simply
        // be ignored.
        auto noValue = [&] {
            if (inlineValue) {
                throw std::invalid_argument("tvsim: " + flag + " takes no value");
            }
        };

        if (flag == "--help" || flag == "-h") {
            noValue();
            cl.help = true;
        } else if (flag == "--port") {
            o.port = toInt(flag, next());
        } else if (flag == "--ports-dir") {
            o.portsDir = next();
        } else if (flag == "--power") {
            o.power = toInt(flag, next());
        } else if (flag == "--volume") {
            o.volume = toInt(flag, next());
        } else if (flag == "--log") {
            o.logPath = next();
        } else if (flag == "--silent") {
            noValue();
            o.silent = true;
        } else if (flag == "--delay") {
            o.replyDelay = toMs(flag, next());
        } else if (flag == "--split-at") {
            o.splitAt = toInt(flag, next());
        } else if (flag == "--split-gap") {
            o.splitGap = toMs(flag, next());
        } else if (flag == "--overlong") {
            o.overlong = toInt(flag, next());
        } else if (flag == "--flood") {
            o.flood = toInt(flag, next());
        } else if (flag == "--garbage") {
            noValue();
            o.garbage = true;
        } else if (flag == "--unsolicited") {
            o.unsolicitedEvery = toMs(flag, next());
        } else if (flag == "--hangup-after") {
            o.hangupAfter = toInt(flag, next());
        } else if (flag == "--listen") {
            o.listen = next();
        } else if (flag == "--login") {
            const std::string& pair = next();
            // The split is at the first colon, so a password may contain more of them: "ann:a:b"
            // gives the name "ann" and the password "a:b". "ann:" passes with an empty password,
            // while ":x" is refused for lack of a name.
            const auto colon = pair.find(':');
            if (colon == std::string::npos || colon == 0) {
                throw std::invalid_argument("tvsim: --login needs NAME:PASSWORD");
            }
            o.loginName = pair.substr(0, colon);
            o.loginPassword = pair.substr(colon + 1);
        } else if (flag == "--banner") {
            o.banner = next();
        } else if (flag == "--banner-after-login") {
            noValue();
            o.bannerAfterLogin = true;
        } else if (flag == "--idle-close") {
            // Given in whole seconds, unlike the other times, which are in milliseconds and go
            // through toMs().
            const int seconds = toInt(flag, next());
            if (seconds <= 0) {
                throw std::invalid_argument("tvsim: --idle-close needs 1 second or more");
            }
            o.idleClose = std::chrono::seconds(seconds);
        } else {
            // next() has not run on this path, so `i` still points at the offending argument, and
            // args[i] shows it whole, with any "=value" that was cut from `flag`.
            throw std::invalid_argument("tvsim: unknown argument \"" + args[i] + "\"");
        }
    }
    // Checked only after the loop because options depend on each other and may come in any order:
    // --banner may stand before the --listen it needs. With --help the check is skipped, so an
    // invalid combination does not keep the usage from being shown.
    if (!cl.help) {
        validate(o);
    }
    return cl;
}

} // namespace tvsim
