/*
 * Builds the extension messages as framed text and reads back the fields of received ones. Each
 * builder puts its code first and lets JoinValues add the separators and the terminator; the
 * readers take fields already split, with the code at index 0 and the values from index 1. Readers
 * answer bad input with an empty optional or 0 instead of throwing. A password crosses as hex,
 * written by toHex and read by fromHex.
 */
#include "Extension.h"

#include "LIB.h"

#include <charconv>

namespace protocol {

using LIB::JoinValues;

namespace {
// At most nine digits, so the largest value, 999999999, fits an int and from_chars cannot
// overflow. "007" gives 7; "0", "+5" and "1.0" give nothing.
std::optional<int> positiveNumber(std::string_view text)
{
    int value = 0;
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value <= 0)
        return std::nullopt;
    return value;
}
} // namespace

std::string clientHelloMessage(int version, const std::optional<std::string> &password)
{
    const std::string number = std::to_string(version);
    // No password means no third field at all; the password "ab" would be sent as "6162".
    if (!password)
        return JoinValues(kFieldSeparator, kMessageTerminator, {kHello, number});
    return JoinValues(kFieldSeparator, kMessageTerminator, {kHello, number, toHex(*password)});
}

std::string serverHelloMessage(int version, std::string_view features)
{
    return JoinValues(kFieldSeparator, kMessageTerminator,
                      {kHello, std::to_string(version), features});
}

std::string refusalMessage(std::string_view reason, std::string_view text)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kRefusal, reason, text});
}

std::string plainCountMessage(std::size_t plain)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kPlainCount, std::to_string(plain)});
}

// With `first` 41 and `count` 3, the lines that follow are 41, 42 and 43.
std::string lineNumbersMessage(std::uint64_t first, std::size_t count)
{
    return JoinValues(kFieldSeparator, kMessageTerminator,
                      {kLineNumbers, std::to_string(first), std::to_string(count)});
}

std::string resumeMessage(std::uint64_t last)
{
    return JoinValues(kFieldSeparator, kMessageTerminator, {kResume, std::to_string(last)});
}

std::string resumedMessage(std::uint64_t first, std::size_t count, std::uint64_t lost)
{
    return JoinValues(kFieldSeparator, kMessageTerminator,
                      {kResumed, std::to_string(first), std::to_string(count), std::to_string(lost)});
}

// Unlike positiveNumber, this accepts 0. Eighteen digits stay below 2^64, so stoull cannot throw.
std::optional<std::uint64_t> numberField(const Fields &fields, std::size_t index)
{
    if (index >= fields.size())
        return std::nullopt;
    const std::string &text = fields[index];
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

// Does not look at the code in fields[0]: the caller must have matched it already.
std::optional<ClientHello> readClientHello(const Fields &fields)
{
    if (fields.size() < 2)
        return std::nullopt;
    const std::optional<int> version = positiveNumber(fields[1]);
    if (!version)
        return std::nullopt;
    ClientHello hello;
    hello.version = *version;
    // An empty password field is lost by the trimming, as no field: the same
    // as no password at all, which is what an empty one means.
    if (fields.size() >= 3 && !fields[2].empty()) {
        hello.password = fromHex(fields[2]);
        // Broken hex rejects the whole hello, so that it is not mistaken for one without a
        // password.
        if (!hello.password)
            return std::nullopt;
    }
    return hello;
}

// 0 is free to mean "none", since positiveNumber never returns it.
int readServerHelloVersion(const Fields &fields)
{
    return fields.size() >= 2 ? positiveNumber(fields[1]).value_or(0) : 0;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative, and its shifted value would then index before the table.
        // Byte 0xE9 gives "e9".
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

// Empty input gives an empty string, not a failure; an odd length or a character that is no hex
// digit gives nothing.
std::optional<std::string> fromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "4a" is 4 * 16 + 10 = 74, the letter J.
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

} // namespace protocol
