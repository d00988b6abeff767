#pragma once

// This program's own messages, beside the five of the plain protocol. They
// travel only inside TLS, where both ends are this program (the handshake
// agreed on ALPN "lanchat/1"): a plain connection never carries one, so an
// older peer never sees a byte it does not know. Same framing as the five:
// each field ended by CR, the message by ESC, text in Big5.
//
//   code  direction         fields                      receiver does
//   7001  client -> server  version, password (hex)     checks them: admits (answers 7001) or refuses (7002)
//   7001  server -> client  version, features           knows the version both speak
//   7002  server -> client  reason, text                shows the text; the server closes
//   7003  server -> client  plain participants          shows how many in the list joined in the clear
//   7004  server -> client  first, count                the next `count` chat lines are numbered from `first`
//   7005  client -> server  last                        rejoining: the last line number it got
//   7006  server -> client  first, count, lost          the next `count` chat lines are the ones said
//                                                        while it was away, numbered from `first`
//
// - The client's 7001 is the first message inside TLS, before its join; the
//   server sends nothing to a TLS connection (no list, no line) until it has
//   admitted it. Its password field is present only when the user gave one,
//   as the hex digits of its bytes (UTF-8), so that any password, blanks and
//   control characters included, goes through the framing unchanged.
// - Versions: each end sends the highest it speaks; both then speak the lower
//   of the two. A version that is no positive decimal number is refused.
// - The server's features: names separated by ',' ("plaincount", "resume"); a name an
//   end does not know is ignored.
// - 7002's reason is a word for programs: "password" (wrong, or missing where
//   the room has one) or "hello" (something else came first); its text is for
//   the user.
// - 7003 follows every online list sent to a TLS participant (it is replaced
//   together with a list still waiting).
// - Every chat line the room relays has a number, from 1, in the order it
//   relayed them. 7004 goes to a TLS participant before each batch of relayed
//   lines: nothing else comes between it and the lines it counts. A program
//   that rejoins the same room sends 7005, after its hello and before its
//   join, with the number of the last line it got; the server answers right
//   after the first list that shows the join with 7006 and the lines said
//   since (each with its time in front), instead of the lines a newcomer
//   gets; `lost` says how many of those it no longer keeps. So each line
//   reaches it exactly once. Feature "resume".
// - A message with a code an end does not know (any code from 7000 on), and
//   fields after the ones it knows, are ignored, never reported: a later
//   version may add them.

#include "Protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// The highest version this program speaks.
inline constexpr int kExtensionVersion = 1;

enum ExtensionCode : std::int32_t {
    kHello = 7001,
    kRefusal = 7002,
    kPlainCount = 7003,
    kLineNumbers = 7004,
    kResume = 7005,
    kResumed = 7006,
};

// Codes from here on are extensions: never sent on a plain connection, and
// ignored by an end that does not know them.
inline constexpr std::int32_t kFirstExtensionCode = 7000;

inline constexpr std::string_view kFeaturePlainCount = "plaincount";
inline constexpr std::string_view kFeatureResume = "resume";
inline constexpr std::string_view kRefusedForPassword = "password";
inline constexpr std::string_view kRefusedForHello = "hello";

std::string clientHelloMessage(int version, const std::optional<std::string> &password);
std::string serverHelloMessage(int version, std::string_view features);
std::string refusalMessage(std::string_view reason, std::string_view text);
std::string plainCountMessage(std::size_t plain);
std::string lineNumbersMessage(std::uint64_t first, std::size_t count);
std::string resumeMessage(std::uint64_t last);
std::string resumedMessage(std::uint64_t first, std::size_t count, std::uint64_t lost);
// The decimal number in field `index` of `fields`, or nothing when it is none
// (digits only, at most 18 of them).
std::optional<std::uint64_t> numberField(const Fields &fields, std::size_t index);

// A client's hello as the server reads it.
struct ClientHello {
    int version = 0;
    std::optional<std::string> password;
};
// The hello in `fields` (a 7001 message), or nothing when its version is no
// positive decimal number or its password no even run of hex digits.
std::optional<ClientHello> readClientHello(const Fields &fields);
// The version of a server's hello, or 0 when it has none.
int readServerHelloVersion(const Fields &fields);

std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

} // namespace protocol
