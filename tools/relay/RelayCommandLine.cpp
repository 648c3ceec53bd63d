/*
 * Turns the relay's argument list into a RelayCommandLine and checks every value before storing
 * it. ParseRelayCommandLine walks the arguments left to right, splits a "--name=value" form at its
 * first "=", and picks the option by name. Options that need a value read it inline or from the
 * next argument; flags refuse an inline value. Numbers go through ParseNumber, and "--listen" goes
 * through ParseListen. The first bad argument stops parsing with a message in `error`, and fields
 * set by earlier arguments stay set in `line`.
 */
#include "tools/relay/RelayCommandLine.h"

#include <charconv>

namespace {

template <typename Int>
bool ParseNumber(const std::string& text, Int& value, Int low, Int high) {
    Int parsed{};
    // from_chars takes no leading "+" or whitespace, and takes a "-" only for signed types, so
    // "-1" fails for uint16_t. A value too big for Int, such as "70000" for uint16_t, fails as out
    // of range.
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be used: "80x" stops at 'x' and is refused. The low and high bounds are
    // checked after conversion.
    if (failure != std::errc() || end != text.data() + text.size() || text.empty() ||
        parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseListen(const std::string& text, RelayOptions& options) {
    // The last colon splits the two parts, so "::1:8443" gives address "::1" and port 8443. A
    // colon at the start, as in ":443", would leave the address empty and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::uint16_t port = 0;
    if (!ParseNumber<std::uint16_t>(text.substr(colon + 1), port, 0, 65535)) {
        return false;
    }
    // `options` is written only once both parts are valid, so a failed --listen keeps the address
    // and port it had.
    options.address = text.substr(0, colon);
    options.port = port;
    return true;
}

}  // namespace

std::string RelayCommandLine::Usage() {
    return "usage: tandemio-relay [options]\n"
           "  --config FILE            accounts and customers (default: demo-relay.json beside\n"
           "                           the program)\n"
           "  --listen ADDRESS:PORT    where consoles connect (default 127.0.0.1:443)\n"
           "  --web-port PORT          port of the web page (default: from the configuration;\n"
           "                           0 picks a free one)\n"
           "  --operator-socket PATH   also take operator commands on this Unix socket\n"
           "  --no-stdin               do not read operator commands from standard input\n"
           "  --max-consoles N         consoles held at once (default 4096)\n"
           "  --sign-in-timeout S      seconds a console may take to sign in (default 30)\n"
           "  --state FILE             keep what accounts hold in FILE over a restart\n"
           "  --quiet                  no log on standard error\n"
           "  --help                   this text\n";
}

bool ParseRelayCommandLine(const std::vector<std::string>& arguments, RelayCommandLine& line,
                           std::string& error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Only arguments starting with "--" are split, so "--config=a=b.json" gives the value
        // "a=b.json", and "-h" is never split.
        if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // An inline value comes first. Otherwise the next argument is used whatever it looks like,
        // and `i` moves past it so the loop does not read it as an option. For example, "--config
        // --quiet" takes "--quiet" as the path.
        const auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size()) {
                error = name + " needs a value";
                return false;
            }
            out = arguments[++i];
            return true;
        };
        // Refuses a value on an option that takes none, for example "--quiet=1".
        const auto flag = [&] {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            return true;
        };
        std::string text;
        if (name == "--config") {
            if (!value(line.configPath)) {
                return false;
            }
        } else if (name == "--listen") {
            if (!value(text)) {
                return false;
            }
            if (!ParseListen(text, line.options)) {
                error = "--listen needs ADDRESS:PORT, got " + text;
                return false;
            }
        } else if (name == "--web-port") {
            std::uint16_t port = 0;
            if (!value(text)) {
                return false;
            }
            if (!ParseNumber<std::uint16_t>(text, port, 0, 65535)) {
                error = "--web-port needs a port number, got " + text;
                return false;
            }
            line.webPort = port;
        } else if (name == "--operator-socket") {
            if (!value(line.operatorSocket)) {
                return false;
            }
        } else if (name == "--state") {
            if (!value(line.statePath)) {
                return false;
            }
        } else if (name == "--max-consoles") {
            std::size_t count = 0;
            if (!value(text)) {
                return false;
            }
            if (!ParseNumber<std::size_t>(text, count, 1, 1000000)) {
                error = "--max-consoles needs a number from 1 to 1000000, got " + text;
                return false;
            }
            line.options.maxConsoles = count;
        } else if (name == "--sign-in-timeout") {
            int seconds = 0;
            if (!value(text)) {
                return false;
            }
            // Int is deduced as int here from `seconds`.
            if (!ParseNumber(text, seconds, 1, 3600)) {
                error = "--sign-in-timeout needs seconds from 1 to 3600, got " + text;
                return false;
            }
            line.options.signInTimeout = std::chrono::seconds(seconds);
        } else if (name == "--no-stdin") {
            if (!flag()) {
                return false;
            }
            line.readStandardInput = false;
        } else if (name == "--quiet") {
            if (!flag()) {
                return false;
            }
            line.quiet = true;
        } else if (name == "--help" || name == "-h") {
            // Parsing goes on after --help, so a later bad option still fails the whole line.
            line.help = true;
        } else {
            // Anything that is not a known option fails here, including plain words.
            error = "unknown option " + name;
            return false;
        }
    }
    return true;
}
