/*
 * Turns chat events into framed byte messages and received bytes back into fields and numbers. On
 * the way out, a builder puts a numeric code and its text fields into one frame, with chat lines
 * and list items composed beforehand. On the way in, splitMessages cuts a run into messages and
 * their fields, and messageCode reads the first field as the number to dispatch on. Malformed
 * input surfaces as a ChatError, so a caller that reads codes or fields has to be ready to catch
 * it. The functions share no state.
 */
#include "Protocol.h"

#include "LIB.h"

#include <algorithm>

namespace protocol {

using LIB::JoinValues;

std::string joinMessage(std::string_view nickname)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kJoin, nickname});
}

std::string sayMessage(std::string_view speaker, std::string_view line)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kSay, speaker, line});
}

std::string leaveMessage() { return JoinValues(kFieldSeparator, kMessageTerminator, {kLeave}); }

std::string onlineListMessage(std::string_view list)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kOnlineList, list});
}

// A line made by composeChatLine fits here as it is: CR and ESC are both below 0x20, so it holds
// neither.
std::string chatLineMessage(std::string_view chatLine)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kChatLine, chatLine});
}

namespace {
// Makes every byte below 0x20 of `text` a space, in place.
void blankControlBytes(std::string &text)
{
    // The cast matters where char is signed: Big5 bytes from 0x80 up would compare as negative and
    // be blanked too.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
}
} // namespace

std::string composeChatLine(std::string_view speaker, std::string_view line)
{
    std::string result;
    result.reserve(speaker.size() + kSaid.size() + line.size());
    result.append(speaker).append(kSaid).append(line);
    // kSaid holds no control byte: only the speaker's and the line's change.
    blankControlBytes(result);
    return result;
}

// The result is a view into the bytes of `item` and must not outlive them.
std::string_view nicknameOf(std::string_view item)
{
    const std::size_t from = item.rfind(kFrom);
    return from == std::string_view::npos ? item : item.substr(0, from);
}

std::string singleLine(std::string_view text)
{
    std::string result(text);
    blankControlBytes(result);
    return result;
}

bool isBlank(std::string_view text)
{
    for (char c : text)
        if (!LIB::isBlank(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string onlineItem(std::string_view nickname, std::string_view address)
{
    std::string result;
    result.reserve(nickname.size() + kFrom.size() + address.size());
    result.append(nickname).append(kFrom).append(address);
    return result;
}

namespace {

// The error text is read back through what(), a C string: a NUL in the quoted
// field would end it there, so each NUL is quoted as a space.
[[noreturn]] void notAnInteger(std::string_view text)
{
    std::string quoted(text);
    std::replace(quoted.begin(), quoted.end(), '\0', ' ');
    throw ChatError(notAnIntegerText(quoted));
}

} // namespace

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A sign is looked for only when no hexadecimal prefix matched, so "-$10" goes the decimal way and
// fails at "$".
std::int32_t toInteger(std::string_view text)
{
    std::string_view rest = text;
    std::size_t prefix = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        prefix = 1;
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        prefix = 2;

    if (prefix != 0) {
        rest.remove_prefix(prefix);
        if (rest.empty())
            notAnInteger(text);
        std::uint32_t value = 0;
        int significant = 0;
        for (char c : rest) {
            const int digit = hexDigit(c);
            if (digit < 0)
                notAnInteger(text);
            // Leading zeros are not counted: "$000000001F" has ten digits but two significant ones
            // and gives 31, while "$100000000" has nine and is refused.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                notAnInteger(text);
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        // Eight hex digits fill all 32 bits: $FFFFFFFF is -1.
        return static_cast<std::int32_t>(value);
    }

    bool negative = false;
    if (rest.starts_with('+') || rest.starts_with('-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty())
        notAnInteger(text);
    // Accumulate as a negative magnitude so that -2147483648 fits.
    constexpr std::int64_t kLimit = 2147483648LL;
    std::int64_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            notAnInteger(text);
        magnitude = magnitude * 10 + (c - '0');
        // Testing after each digit keeps the 64-bit value from overflowing, however long the text:
        // it is at most 2147483648 before the next multiplication by ten.
        if (magnitude > kLimit)
            notAnInteger(text);
    }
    // 2147483648 passes the loop for the sake of the negative side; without a minus sign the
    // largest value is 2147483647.
    if (!negative && magnitude == kLimit)
        notAnInteger(text);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The reference points into `fields`, so that vector must stay alive and unchanged while it is
// used.
const std::string &field(const Fields &fields, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= fields.size())
        throw ChatError(indexOutOfBoundsText(index));
    return fields[static_cast<std::size_t>(index)];
}

// Throws for a message with no fields as well as for a first field that is no number.
std::int32_t messageCode(const Fields &fields) { return toInteger(field(fields, 0)); }

std::vector<Fields> splitMessages(std::string_view text)
{
    std::vector<Fields> messages;
    for (const std::string &piece : LIB::SplitString(text, kESC))
        messages.push_back(LIB::SplitString(piece, kCR));
    return messages;
}

} // namespace protocol
