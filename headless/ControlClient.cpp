// `lanchat-server ctl`: the command line, the request and the printed reply,
// the same on both systems; the exchange itself is each system's
// (exchangeControlRequest in ControlSocket.cpp, ControlSocketWindows.cpp).
#include "ControlSocket.h"

#include <cstdio>

namespace headless {

// Returns the exit status: 2 for a wrong command line or an unusable path, 1 when the room is
// unreachable, gives no proper answer or refuses, 0 when it was done.
int runControlClient(const std::vector<std::string> &given)
{
    std::vector<std::string> arguments;
    std::string path;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Options count only before the command word; later words are kept as they are, so in
        // "kick Ann --help" the last word is the reason.
        if (arguments.empty() && given[i] == "--control") {
            if (i + 1 == given.size()) {
                std::fprintf(stderr, "lanchat-server: --control needs the socket's path\n");
                return 2;
            }
            path = given[++i];
        } else if (arguments.empty() && given[i].starts_with("--control=")) {
            // Skips the 10 characters of "--control="; an empty value leaves the default path in
            // use.
            path = given[i].substr(10);
        } else if (arguments.empty() && (given[i] == "--help" || given[i] == "-h")) {
            std::fputs(controlUsage().c_str(), stdout);
            return 0;
        } else {
            arguments.push_back(given[i]);
        }
    }
    // Parsed here only to reject a bad command without connecting; the raw arguments are sent and
    // the server parses them again.
    const auto command = parseControlCommand(arguments);
    if (const auto *error = std::get_if<std::string>(&command)) {
        std::fprintf(stderr, "lanchat-server: %s\n%s", error->c_str(), controlUsage().c_str());
        return 2;
    }
    if (path.empty())
        path = clientControlPath();

    // "kick Ann" becomes kick NUL Ann NUL, which answerRequest splits at the NULs.
    std::string request;
    for (const std::string &argument : arguments)
        request += argument + '\0';
    const ControlExchange exchange = exchangeControlRequest(path, request);
    if (exchange.outcome == ControlExchange::BadPath) {
        std::fprintf(stderr, "lanchat-server: '%s' cannot be a socket's path\n", path.c_str());
        return 2;
    }
    if (exchange.outcome == ControlExchange::Unreachable) {
        std::fprintf(stderr,
                     "lanchat-server: cannot reach the room's control socket %s: %s (is "
                     "lanchat-server running, and may you give it orders?)\n",
                     path.c_str(), exchange.reason.c_str());
        return 1;
    }
    const std::string &reply = exchange.reply;
    // A reply is a status digit, LF and the text; an exchange that timed out or was closed early
    // may leave less.
    if (reply.size() < 2 || (reply[0] != '0' && reply[0] != '1') || reply[1] != '\n') {
        std::fprintf(stderr, "lanchat-server: no answer from the room at %s\n", path.c_str());
        return 1;
    }
    if (reply[0] == '0') {
        std::fputs(reply.c_str() + 2, stdout);
        return 0;
    }
    std::fprintf(stderr, "lanchat-server: %s", reply.c_str() + 2);
    return 1;
}

} // namespace headless
