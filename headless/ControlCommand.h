#pragma once

// The orders `lanchat-server ctl` gives the room, read from its arguments and
// carried out on the room's chat server:
//
//   list                              who is in the room
//   kick NICK [REASON...]             sends NICK out, telling everyone why
//   ban NICK|ADDRESS [DURATION] [REASON...]
//                                     as kick, and the address may not join
//                                     again for DURATION (10m, 1h; none: until
//                                     the room closes)
//   unban ADDRESS | bans              lifts a ban | lists the bans
//   mute NICK | unmute NICK           drops NICK's lines | lets them through
//   lock | unlock                     refuses joins | takes them again
//
// NICK is the user's text (UTF-8); it names the participants whose nickname
// is its Big5 form, or reads as it on screen (two Big5 codes may show as one
// character). A NICK that names two participants is refused as ambiguous,
// with their addresses: nothing is done to either.
//
// Thread: lanchat-server's only one, with its Room.

#include "ChatServer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace headless {

// What a request comes to: done or not, and what to print.
struct ControlReply {
    bool done = false;
    std::string text;
};

struct ControlCommand {
    enum class Verb { List, Kick, Ban, Unban, Bans, Mute, Unmute, Lock, Unlock };

    Verb verb = Verb::List;
    // NICK or ADDRESS (UTF-8).
    std::string target;
    // UTF-8; may be empty.
    std::string reason;
    // A ban's length; empty: until the room closes.
    std::optional<std::chrono::seconds> length;
};

// "10m" or "1h" (1 to 999999 of them); empty when `text` is neither.
std::optional<std::chrono::seconds> parseLength(const std::string &text);
// Four decimal numbers 0–255 joined by dots, nothing else.
bool isDottedAddress(const std::string &text);

// The command `arguments` give, or why they give none (one sentence).
std::variant<ControlCommand, std::string>
parseControlCommand(const std::vector<std::string> &arguments);

// The reply to a whole request as it came, `bytes` (each argument ended by a
// NUL): what `handler` answers the command it gives, or why it gives none.
ControlReply answerRequest(const std::string &bytes,
                           const std::function<ControlReply(const ControlCommand &)> &handler);

// Carries `command` out on `chat` and says what it did, or why it could not.
ControlReply carryOut(server::ChatServer &chat, const ControlCommand &command);

// The commands, for `ctl`'s usage and lanchat-server --help.
std::string controlUsage();

} // namespace headless
