/*
 * Turns the words of the command line into an Options value and holds the help text. parseOptions
 * walks the words once, from left to right, and valued moves the index along when an option's
 * value stands in a word of its own. The first mistake ends the walk, and the options come back
 * with Action::Fail and one sentence in error. What concerns several options at once is settled
 * after the walk, so their order on the command line does not matter. File paths are stored as
 * given and not opened here.
 */
#include "Options.h"

#include "LanInterfaces.h"

#include <utility>

namespace headless {

namespace {
// Named because the port's branch both compares with it and uses its length to cut the value out
// of "--port=N".
constexpr std::string_view kPortOption = "--port";

// "--option VALUE" or "--option=VALUE": true when `argument` is `option`, with
// the value in `value` (advancing `i` past it); `missing` when there is none.
bool valued(const std::vector<std::string_view> &arguments, std::size_t &i,
            std::string_view option, std::string_view &value, bool &missing)
{
    const std::string_view argument = arguments[i];
    if (argument == option) {
        // The option is the last word. The answer is still true, so that the caller complains
        // under this option's name instead of going on to "unknown option".
        if (i + 1 == arguments.size()) {
            missing = true;
            return true;
        }
        // The next word is taken whatever it looks like: "--name --quiet" names the room
        // "--quiet". Moving `i` here keeps the caller's loop from reading the value again as an
        // argument.
        value = arguments[++i];
        return true;
    }
    // The size is compared first, since the character after the option's name is read next. That
    // character must be '=', so "--names=x" is not taken for "--name". "--name=" matches with an
    // empty value and leaves `missing` false, which is why the callers test for both.
    if (argument.size() > option.size() && argument.starts_with(option) &&
        argument[option.size()] == '=') {
        value = argument.substr(option.size() + 1);
        return true;
    }
    return false;
}
} // namespace

Options parseOptions(const std::vector<std::string_view> &arguments)
{
    Options options;
    // Only noted during the walk and applied at its end, so a mistake further on still wins:
    // "--help --bogus" fails.
    bool help = false;
    bool version = false;
    // Returns a copy of the options with whatever was read before the mistake still in them; only
    // action and error tell that the rest is not to be used.
    const auto fail = [&options](std::string error) {
        options.action = Options::Action::Fail;
        options.error = std::move(error);
        return options;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::string_view value;
        bool missing = false;
        if (valued(arguments, i, "--name", value, missing)) {
            if (missing || value.empty())
                return fail("--name needs the room's name on the LAN");
            // Bytes are counted, not characters: 63 plain letters pass, while 32 letters of two
            // UTF-8 bytes each make 64 and are refused.
            if (value.size() > kMaxNameBytes)
                return fail("the room's name is longer than " + std::to_string(kMaxNameBytes) +
                            " bytes");
            options.name = std::string(value);
        } else if (valued(arguments, i, "--interface", value, missing)) {
            if (missing || value.empty())
                return fail("--interface needs a network interface's name");
            // Appended, so that repeated --interface options add up. For the other options with a
            // value, the last one given replaces those before it.
            for (std::string &name : discovery::interfaceNames(std::string(value)))
                options.interfaces.push_back(std::move(name));
        } else if (valued(arguments, i, "--history", value, missing)) {
            // A plain decimal number, as the port is: "-1" or "5 " is a mistake.
            int lines = -1;
            // These tests also keep std::stoi from throwing, as it gets one to four digits and
            // nothing else. "1001" is converted and then fails the upper bound below; "10000" and
            // "007" are not converted and fail as -1.
            if (!missing && !value.empty() && value.size() <= 4 &&
                value.find_first_not_of("0123456789") == std::string_view::npos &&
                (value == "0" || value.front() != '0'))
                lines = std::stoi(std::string(value));
            if (lines < 0 || lines > kMaxHistory)
                return fail("--history needs a number of lines from 0 to " +
                            std::to_string(kMaxHistory));
            options.history = lines;
        } else if (valued(arguments, i, "--tls-cert", value, missing)) {
            if (missing || value.empty())
                return fail("--tls-cert needs the certificate's PEM file");
            options.tlsCertificate = std::string(value);
        } else if (valued(arguments, i, "--tls-key", value, missing)) {
            if (missing || value.empty())
                return fail("--tls-key needs the private key's PEM file");
            options.tlsKey = std::string(value);
        } else if (valued(arguments, i, "--password-file", value, missing)) {
            if (missing || value.empty())
                return fail("--password-file needs the file that holds the password");
            options.passwordFile = std::string(value);
        } else if (argument == "--no-plain") {
            options.noPlain = true;
        } else if (valued(arguments, i, "--control", value, missing)) {
            if (missing || value.empty())
                return fail("--control needs the control socket's path");
            options.control = std::string(value);
        } else if (argument == "--no-announce") {
            options.noAnnounce = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == kPortOption || argument.starts_with("--port=")) {
            // A separate `value` that hides the loop's: the port does not go through valued, so
            // both of its spellings are taken apart here.
            std::string_view value;
            if (argument == kPortOption) {
                if (i + 1 == arguments.size())
                    return fail("--port needs a port number from 1 to 65535");
                value = arguments[++i];
            } else {
                value = argument.substr(kPortOption.size() + 1);
            }
            const std::optional<std::uint16_t> port = parsePort(value);
            if (!port)
                return fail("invalid port '" + std::string(value) +
                            "': give a whole number from 1 to 65535");
            options.port = *port;
        } else if (argument.starts_with("-")) {
            // Reached only when no branch above matched. Flags are compared as whole words, so
            // "--quiet=1" ends up here as well, and so does a lone "-".
            return fail("unknown option '" + std::string(argument) + "'");
        } else {
            return fail("unexpected argument '" + std::string(argument) + "'");
        }
    }
    // True when exactly one of the two is set. It stands after the loop because either may come
    // first, and before the help test, so "--help --tls-cert a.pem" is an error too.
    if (options.tlsCertificate.empty() != options.tlsKey.empty())
        return fail("--tls-cert and --tls-key go together");
    // With both given, help goes before version; with neither, the action stays at its default,
    // Run.
    if (help)
        options.action = Options::Action::Help;
    else if (version)
        options.action = Options::Action::Version;
    return options;
}

// The figures in this text are typed in by hand: 7878, 50 and 1000 repeat kDefaultPort, the
// default of Options::history and kMaxHistory, and must be changed together with them.
std::string usageText()
{
    return "Usage: lanchat-server [--port N] [--quiet] [--name NAME] [--interface IF]...\n"
           "                     [--history N]\n"
           "Runs the LanChat chat room without a window. Participants join it in the\n"
           "program's client mode, at one of the addresses it prints on start.\n"
           "\n"
           "  --port N         listen on port N, 1 to 65535 (default 7878), on every\n"
           "                   interface\n"
           "  --quiet          log only errors and the start line\n"
           "  --name NAME      the room's name on the LAN (default: the machine's name)\n"
           "  --interface IF   announce on IF too, though it is not a LAN card (a\n"
           "                   bridge, a tunnel, a virtual link); repeat, or give\n"
           "                   several separated by commas\n"
           "  --no-announce    do not announce the room on the LAN\n"
           "  --history N      a joiner gets the last N lines said before it came\n"
           "                   (default 50, at most 1000; 0: none). They are kept in\n"
           "                   memory only, and go with the room\n"
           "  --tls-cert FILE  the room's certificate (PEM), with --tls-key FILE, its key;\n"
           "                   without them the room makes its own on its first start and\n"
           "                   keeps it in $STATE_DIRECTORY, else $XDG_STATE_HOME or\n"
           "                   ~/.local/state, under lanchat-server/\n"
           "  --password-file FILE\n"
           "                   the room's password is the first line of FILE: only\n"
           "                   participants with TLS that give it join, plain ones are\n"
           "                   refused with a line that says why\n"
           "  --no-plain       refuse plain connections (older programs) with a line\n"
           "                   that says why\n"
           "  --control PATH   the control socket for 'lanchat-server ctl' (default:\n"
           "                   'control' in $RUNTIME_DIRECTORY or\n"
           "                   $XDG_RUNTIME_DIR/lanchat-server)\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "The room is announced on the LAN (DNS-SD, _lanchat._tcp) through the\n"
           "Avahi daemon where there is one, so that LanChat's dialog lists it.\n"
           "Connections with TLS and plain ones share the port; the start line gives\n"
           "the certificate's fingerprint, which participants compare with theirs.\n"
           "The log goes to standard output, one line per event. SIGINT or SIGTERM\n"
           "stops the room cleanly; a second one ends the program at once.\n"
           "Exit status: 0 after a clean stop, 1 when the port cannot be listened on,\n"
           "2 for a wrong command line.\n"
           "\n"
           "lanchat-server ctl [--control PATH] COMMAND keeps order in the running\n"
           "room from this machine: list, kick, ban, unban, bans, mute, unmute, lock,\n"
           "unlock ('lanchat-server ctl --help' tells more).\n";
}

} // namespace headless
