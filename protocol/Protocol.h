#pragma once

// The chat protocol: one TCP stream per participant carrying nothing but messages.
//
//   bytes            meaning
//   ---------------  ---------------------------------------------
//   decimal digits   message code (1001, 1002, 1003, 6001, 6002)
//   0x0D (CR)        end of the code
//   field, 0x0D      each further field, in order, ended by CR
//   0x1B (ESC)       end of the message
//
//   code  direction         fields            receiver does
//   1001  client -> server  nickname          records the join, broadcasts 6001
//   1002  client -> server  speaker, line     sends 6002 to every connection
//   1003  client -> server  (none)            closes that connection, broadcasts 6001
//   6001  server -> client  online list       replaces the shown list
//   6002  server -> client  chat line         appends the line to the transcript
//
// All text is Big5 bytes. There is no escaping: a field never holds CR or ESC.
// A received text is split at ESC and each piece at CR with LIB::SplitString, whose
// trimming removes the blanks and the CR before each ESC; an empty last field is
// therefore lost on the way (a say with an empty line arrives with two fields).

#include "Texts.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

inline constexpr char kCR = '\x0D';
inline constexpr char kESC = '\x1B';
inline constexpr char kLF = '\x0A';
inline constexpr std::string_view kFieldSeparator = "\x0D";
inline constexpr std::string_view kMessageTerminator = "\x1B";

enum Code : std::int32_t {
    kJoin = 1001,
    kSay = 1002,
    kLeave = 1003,
    kOnlineList = 6001,
    kChatLine = 6002,
};

// An error raised by a malformed message or a failed socket operation. The text
// is bytes (it may quote a received field) and is shown by the error report.
class ChatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Fields = std::vector<std::string>;

// Builders; each returns one framed message.
std::string joinMessage(std::string_view nickname);
std::string sayMessage(std::string_view speaker, std::string_view line);
std::string leaveMessage();
std::string onlineListMessage(std::string_view list);
std::string chatLineMessage(std::string_view chatLine);

// speaker + "說: " + line, each with its control bytes made spaces (singleLine):
// however a speaker or a line was sent, the chat line shows as one line and no
// part of it can pass for a line of its own.
std::string composeChatLine(std::string_view speaker, std::string_view line);
// nickname + "  來自:" + dotted address
std::string onlineItem(std::string_view nickname, std::string_view address);
// The nickname of an online-list item: what comes before its last "  來自:" (an
// address never holds one, a nickname may), or the whole item if it has none.
std::string_view nicknameOf(std::string_view item);

// `text` with every byte below 0x20 (LF, CR, TAB and the other control bytes)
// made a space. Big5 trail bytes are never below 0x40, so no character changes.
std::string singleLine(std::string_view text);

// True when nothing is left of `text` after the receiver's trimming: it holds
// only bytes <= 0x20, or nothing at all.
bool isBlank(std::string_view text);

// Converts a text to a 32-bit integer the way field 0 of a message is read:
// an optional sign and decimal digits within the 32-bit signed range (leading
// zeros allowed), or a hexadecimal number introduced by "$", "x", "X", "0x" or
// "0X" with no sign and at most 8 significant digits. Nothing may follow, not
// even a blank. Anything else throws "'<text>' is not a valid integer value"
// (with each NUL of the text as a space).
std::int32_t toInteger(std::string_view text);

// Field `index` of a message; throws "List index out of bounds (<index>)" when
// the message does not have it.
const std::string &field(const Fields &fields, int index);

// The code of a message (field 0, converted).
std::int32_t messageCode(const Fields &fields);

// Splits one complete run of received messages (everything up to and including
// an ESC) into messages and each message into fields, with the trimming above.
std::vector<Fields> splitMessages(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hexDigit(char c);

} // namespace protocol
