/*
 * Turns the words of a control request into an order for the chat server and words the outcome as
 * a reply. A request's bytes go through answerRequest, which splits them and has
 * parseControlCommand check them, then hands the command to a handler; carryOut does the work on
 * the chat server. The parser needs no room, so the ctl client runs it too before it connects.
 * Text from the user is UTF-8 while nicknames and reasons in the room are Big5, so both are
 * converted at this border. Expected failures come back as a ControlReply or an error string
 * rather than as exceptions.
 */
#include "ControlCommand.h"

#include "ServerLog.h"
#include "WireText.h"

#include <charconv>
#include <set>

namespace headless {

namespace {

using Outcome = server::ChatServer::Outcome;
using Verb = ControlCommand::Verb;

// The longest length a ban takes in its unit: beyond a year of hours.
constexpr std::size_t kMaxLengthDigits = 6;

// "Ann" as the log shows a nickname: UTF-8, control characters as \xNN.
std::string quoted(const std::string &big5) { return '"' + ServerLog::fromWire(big5) + '"'; }

// Puts one space between words, whatever separated them on the command line. A `from` at the end
// gives an empty text: "kick Ann" has two words, so joining from 2 yields no reason.
std::string joined(const std::vector<std::string> &words, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i)
        text += (i == from ? "" : " ") + words[i];
    return text;
}

// "for 10 minutes", "until the room closes".
std::string lengthText(const std::optional<std::chrono::seconds> &length)
{
    // Uses the log's own wording, so a ban reads the same in the log and in the reply.
    return ServerLog::lengthText(length);
}

// The participants `nickname` (UTF-8) names, one per connection: those whose
// nickname is its Big5 form, or shows as it.
std::vector<server::ChatServer::Participant> named(server::ChatServer &chat,
                                                   const std::string &nickname)
{
    const QString text =
        QString::fromUtf8(nickname.data(), static_cast<qsizetype>(nickname.size()));
    // Both directions are compared because the mapping is not one to one: the typed text encodes
    // to a single Big5 form, while a nickname made of another code may decode to the same
    // characters.
    const std::string wire = text::toWire(text);
    std::vector<server::ChatServer::Participant> found;
    std::set<std::uint64_t> seen;
    for (const server::ChatServer::Participant &participant : chat.participants()) {
        if (participant.nickname != wire && text::fromWire(participant.nickname) != text)
            continue;
        // The set keeps the first entry for each connection id, so a connection listed twice
        // cannot make its own nickname look ambiguous.
        if (seen.insert(participant.id).second)
            found.push_back(participant);
    }
    return found;
}

// The one participant `nickname` names, or the reply that says why there is
// none.
std::variant<server::ChatServer::Participant, ControlReply> oneNamed(server::ChatServer &chat,
                                                                     const std::string &nickname)
{
    // Callers must check which alternative they hold: a reply means that nothing matched, or too
    // much did, and that nobody may be acted on. A found participant is a copy, so its name and
    // address can still be printed after the connection is closed.
    const std::vector<server::ChatServer::Participant> found = named(chat, nickname);
    if (found.empty())
        return ControlReply{false, "no participant \"" + nickname + "\" in the room"};
    if (found.size() > 1) {
        std::string text = "\"" + nickname + "\" is ambiguous: it names";
        // The first name follows a space, the last one " and ", those between a comma: three
        // matches read as A, B and C. Address and connection id are given because the nicknames
        // may look alike.
        for (std::size_t i = 0; i < found.size(); ++i)
            text += std::string(i == 0                  ? " "
                                : i + 1 == found.size() ? " and "
                                                        : ", ") +
                    quoted(found[i].nickname) + " from " + found[i].address + " (connection " +
                    std::to_string(found[i].id) + ")";
        return ControlReply{false, text + "; nothing was done"};
    }
    return found.front();
}

std::string who(const server::ChatServer::Participant &participant)
{
    return quoted(participant.nickname) + " (" + participant.address + ")";
}

// Words an outcome other than Done. The participant must be the copy taken before the order was
// tried, since its muted flag tells which order changed nothing: already muted means that mute was
// asked, not muted means unmute.
ControlReply refused(Outcome outcome, const server::ChatServer::Participant &participant)
{
    switch (outcome) {
    case Outcome::Done:
        break;
    case Outcome::NotFound:
        return {false, who(participant) + " has left the room"};
    case Outcome::Host:
        return {false, who(participant) + " is the host"};
    case Outcome::Unchanged:
        return {false,
                who(participant) + (participant.muted ? " is muted already" : " is not muted")};
    }
    return {true, {}};
}

// The chat server takes reasons in Big5. toWire leaves out CR, ESC and NUL, the framing bytes, so
// none of them gets into a message by way of a reason.
std::string wireReason(const std::string &reason)
{
    return text::toWire(QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
}

ControlReply list(server::ChatServer &chat)
{
    const std::vector<server::ChatServer::Participant> participants = chat.participants();
    // The count is that of the entries returned by participants(), which are then listed one to a
    // line in the same order. The text has no LF at its end, because ControlSocket::finish adds
    // one.
    std::string text = std::to_string(participants.size()) +
                       (participants.size() == 1 ? " participant" : " participants") +
                       "; the room is " + (chat.locked() ? "locked" : "open");
    for (const server::ChatServer::Participant &participant : participants)
        text += "\n  " + quoted(participant.nickname) + " from " + participant.address +
                ", connection " + std::to_string(participant.id) +
                (participant.host ? " (the host)" : "") + (participant.muted ? " (muted)" : "");
    return {true, text};
}

ControlReply bans(server::ChatServer &chat)
{
    const std::vector<server::Moderation::Ban> all = chat.bans();
    if (all.empty())
        return {true, "no bans"};
    std::string text;
    for (const server::Moderation::Ban &ban : all) {
        text += (text.empty() ? "" : "\n") + ban.address;
        if (!ban.nickname.empty())
            text += "  " + quoted(ban.nickname);
        // Rounds up to whole minutes, so that a ban still running is not shown as 0: 61 seconds
        // give (61 + 59) / 60 = 2, and 60 seconds give 1. A ban without a time left lasts until
        // the room closes.
        text += ban.left ? "  " + std::to_string((ban.left->count() + 59) / 60) + " min left"
                         : std::string("  until the room closes");
    }
    return {true, text};
}

} // namespace

std::optional<std::chrono::seconds> parseLength(const std::string &text)
{
    // At least one digit and a unit, at most six digits and a unit. The first digit must be 1 to
    // 9, which rules out zero, signs and leading zeros in one test.
    if (text.size() < 2 || text.size() > kMaxLengthDigits + 1 || text[0] < '1' || text[0] > '9')
        return std::nullopt;
    const char unit = text.back();
    if (unit != 'm' && unit != 'h')
        return std::nullopt;
    long long count = 0;
    const char *end = text.data() + text.size() - 1;
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    // Parsing must stop exactly at the unit: "1x0m" stops at the x and is refused. For "10m" the
    // count is 10, which gives 600 seconds. The largest value, 999999h, is 3599996400 seconds,
    // which needs more than 32 bits, hence the long long.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return std::chrono::seconds(count * (unit == 'h' ? 3600 : 60));
}

bool isDottedAddress(const std::string &text)
{
    int parts = 0;
    std::size_t i = 0;
    // The bound includes text.size() so that a dot at the end is followed by one more pass, which
    // finds an empty part and refuses: "1.2.3." is no address. An empty text fails in the same way
    // on the first pass.
    while (i <= text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        // Each part has one to three digits and no leading zero, so "0" passes and "01" does not.
        // That leaves one spelling for an address, and keeps the number short enough for stoi
        // below not to overflow.
        if (j == i || j - i > 3 || (j - i > 1 && text[i] == '0'))
            return false;
        if (std::stoi(text.substr(i, j - i)) > 255)
            return false;
        ++parts;
        if (j == text.size())
            break;
        if (text[j] != '.')
            return false;
        i = j + 1;
    }
    // Longer runs such as "1.2.3.4.5" get through the loop and are refused only here.
    return parts == 4;
}

std::variant<ControlCommand, std::string>
parseControlCommand(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return std::string("no command given");
    const std::string &word = arguments.front();
    // Counts the words after the command word. The two helpers below check this count before they
    // touch arguments[1].
    const std::size_t count = arguments.size() - 1;
    ControlCommand command;
    const auto bare = [&](Verb verb) -> std::variant<ControlCommand, std::string> {
        if (count != 0)
            return "'" + word + "' takes nothing after it";
        command.verb = verb;
        return command;
    };
    // `what` completes the error sentence, and `more` tells whether words may follow the target.
    // An empty target is refused like a missing one, so a parsed command of this kind has a
    // target. Both helpers fill the shared `command` and return a copy, which kick and ban then
    // complete.
    const auto withTarget = [&](Verb verb, const char *what,
                                bool more) -> std::variant<ControlCommand, std::string> {
        if (count == 0 || arguments[1].empty())
            return "'" + word + "' needs " + what;
        if (!more && count > 1)
            return "'" + word + "' takes only " + what;
        command.verb = verb;
        command.target = arguments[1];
        return command;
    };
    if (word == "list")
        return bare(Verb::List);
    if (word == "bans")
        return bare(Verb::Bans);
    if (word == "lock")
        return bare(Verb::Lock);
    if (word == "unlock")
        return bare(Verb::Unlock);
    if (word == "mute")
        return withTarget(Verb::Mute, "a nickname", false);
    if (word == "unmute")
        return withTarget(Verb::Unmute, "a nickname", false);
    if (word == "unban") {
        auto parsed = withTarget(Verb::Unban, "an address", false);
        // The helper's result is looked at first: when it holds an error, arguments[1] may not
        // exist.
        if (std::holds_alternative<ControlCommand>(parsed) && !isDottedAddress(arguments[1]))
            return "'" + arguments[1] + "' is no IPv4 address such as 192.168.0.7";
        return parsed;
    }
    if (word == "kick") {
        auto parsed = withTarget(Verb::Kick, "a nickname", true);
        if (auto *kick = std::get_if<ControlCommand>(&parsed))
            kick->reason = joined(arguments, 2);
        return parsed;
    }
    if (word == "ban") {
        auto parsed = withTarget(Verb::Ban, "a nickname or an address", true);
        if (auto *ban = std::get_if<ControlCommand>(&parsed)) {
            // The word after the target is a length if it parses as one, otherwise the reason
            // starts there. "ban Ann 10m too loud" gives 600 seconds and "too loud"; "ban Ann too
            // loud" gives no length and the same reason. A reason that starts with a digit needs a
            // length before it.
            std::size_t reasonFrom = 2;
            if (count >= 2) {
                ban->length = parseLength(arguments[2]);
                // A length that is almost one is a typo, not the reason's first word.
                if (!ban->length && !arguments[2].empty() && arguments[2][0] >= '0' &&
                    arguments[2][0] <= '9')
                    return "invalid length '" + arguments[2] +
                           "': give minutes or hours, as 10m or 1h";
                if (ban->length)
                    reasonFrom = 3;
            }
            ban->reason = joined(arguments, reasonFrom);
        }
        return parsed;
    }
    return "unknown command '" + word + "'";
}

ControlReply answerRequest(const std::string &bytes,
                           const std::function<ControlReply(const ControlCommand &)> &handler)
{
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each NUL ends one argument, and empty arguments are kept. For list NUL, end is 4 and start
    // becomes 5, the size of the request.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(bytes.substr(start, end - start));
    // Bytes after the last NUL are an argument that did not arrive whole. Carrying it out could
    // hit the wrong nickname, so the whole request is refused. An empty request passes this test
    // and is refused by the parser as having no command.
    if (start != bytes.size())
        return {false, "the request was cut short"};
    const auto command = parseControlCommand(arguments);
    if (const auto *error = std::get_if<std::string>(&command))
        return {false, *error};
    return handler(std::get<ControlCommand>(command));
}

ControlReply carryOut(server::ChatServer &chat, const ControlCommand &command)
{
    // Orders on the room, on a ban or on an address are settled in this switch; those on a
    // nickname share the last case, which first has to find one participant.
    switch (command.verb) {
    case Verb::List:
        return list(chat);
    case Verb::Bans:
        return bans(chat);
    case Verb::Lock:
        if (chat.setLocked(true) == Outcome::Unchanged)
            return {false, "the room is locked already"};
        return {true, "locked the room: joins are refused"};
    case Verb::Unlock:
        if (chat.setLocked(false) == Outcome::Unchanged)
            return {false, "the room is not locked"};
        return {true, "unlocked the room: joins are taken again"};
    case Verb::Unban:
        if (chat.unban(command.target) == Outcome::NotFound)
            return {false, command.target + " is not banned"};
        return {true, "lifted the ban on " + command.target};
    case Verb::Ban:
        if (isDottedAddress(command.target)) {
            int closed = 0;
            if (chat.banAddress(command.target, command.length, wireReason(command.reason),
                                &closed) == Outcome::Host)
                return {false, command.target + " is the host's own address"};
            return {true, "banned " + command.target + ' ' + lengthText(command.length) + " (" +
                              std::to_string(closed) +
                              (closed == 1 ? " connection" : " connections") + " closed)"};
        }
        // A ban target that is not an address is a nickname, and is looked up like that of a kick.
        [[fallthrough]];
    case Verb::Kick:
    case Verb::Mute:
    case Verb::Unmute: {
        auto found = oneNamed(chat, command.target);
        if (auto *reply = std::get_if<ControlReply>(&found))
            return *reply;
        const server::ChatServer::Participant participant =
            std::get<server::ChatServer::Participant>(found);
        // The sentence in `done` is made ready along with the attempt, but is used only if the
        // outcome is Done; otherwise refused() words the reply. The order goes by connection id,
        // which stays exact where nicknames look alike.
        Outcome outcome = Outcome::Done;
        std::string done;
        switch (command.verb) {
        case Verb::Kick:
            outcome = chat.kick(participant.id, wireReason(command.reason));
            done = "sent " + who(participant) + " out of the room";
            break;
        case Verb::Ban:
            outcome = chat.ban(participant.id, command.length, wireReason(command.reason));
            done = "banned " + participant.address + ' ' + lengthText(command.length) +
                   " and sent " + quoted(participant.nickname) + " out of the room";
            break;
        case Verb::Mute:
            outcome = chat.mute(participant.id);
            done = "muted " + who(participant) + ": nobody reads their lines";
            break;
        // Only Unmute gets here, as the outer switch lets in four verbs and the other three have
        // their own cases.
        default:
            outcome = chat.unmute(participant.id);
            done = who(participant) + " may speak again";
            break;
        }
        if (outcome != Outcome::Done)
            return refused(outcome, participant);
        return {true, done};
    }
    }
    return {false, "unknown command"};
}

// Ends with an LF, so callers print it as it is. The exit statuses it lists are those
// runControlClient returns, and the commands those parseControlCommand knows; they have to be
// changed together.
std::string controlUsage()
{
    return "Usage: lanchat-server ctl [--control PATH] COMMAND\n"
           "Keeps order in the room of the lanchat-server running on this machine.\n"
           "\n"
           "  list                      who is in the room\n"
           "  kick NICK [REASON]        send NICK out of the room, telling everyone why\n"
           "  ban NICK|ADDRESS [DURATION] [REASON]\n"
           "                            as kick, and the address may not join again for\n"
           "                            DURATION (10m, 1h; none: until the room closes)\n"
           "  unban ADDRESS             lift a ban\n"
           "  bans                      the bans and the time each has left\n"
           "  mute NICK                 drop NICK's lines (NICK is told, and everyone)\n"
           "  unmute NICK               let NICK's lines through again\n"
           "  lock                      refuse new joins (those in the room stay)\n"
           "  unlock                    take joins again\n"
           "\n"
           "  --control PATH   the server's control socket (default: its runtime folder,\n"
           "                   $RUNTIME_DIRECTORY, $XDG_RUNTIME_DIR/lanchat-server or\n"
           "                   /run/lanchat-server)\n"
           "\n"
           "Exit status: 0 when it was done, 1 when it could not be (it says why),\n"
           "2 for a wrong command line.\n";
}

} // namespace headless
