// The integer conversion of a message code, against a second, plainly written
// reading of the same rule: an optional sign and decimal digits in the 32-bit
// signed range, or "$", "x", "X", "0x", "0X" and at most 8 significant hex
// digits; nothing else, not even a blank.
//
// Input: the text of field 0 (and, cut at CR, the fields of one message).

#include "FuzzCheck.h"
#include "LIB.h"
#include "Protocol.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using fuzz::require;

// True for an empty text, so callers test for emptiness themselves.
bool allOf(std::string_view text, bool (*accept)(char))
{
    for (const char c : text)
        if (!accept(c))
            return false;
    return true;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keeps the last digit, so "000" becomes "0" and only a text without digits stays empty.
std::string_view withoutLeadingZeros(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// Once a hex prefix matches there is no falling back to decimal. A sign is tried only without a
// prefix, so "-$1" fails at the '$'.
std::optional<std::int32_t> expectedValue(std::string_view text)
{
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (!text.starts_with(prefix))
            continue;
        // Zeros go before the length is checked, so "$000000001" is 1 despite its nine digits.
        const std::string_view digits = withoutLeadingZeros(text.substr(prefix.size()));
        if (digits.empty() || !allOf(digits, isHex) || digits.size() > 8)
            return std::nullopt;
        std::uint32_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // Eight digits fill all 32 bits, and the cast keeps the pattern: "$FFFFFFFF" is -1.
        return static_cast<std::int32_t>(value);
    }
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    // Takes off one sign at most; in "+-5" the '-' that remains is no digit.
    if (negative || digits.starts_with('+'))
        digits.remove_prefix(1);
    digits = withoutLeadingZeros(digits);
    // Ten digits are enough for the 32-bit range and cannot overflow the 64-bit value below.
    if (digits.empty() || !allOf(digits, isDecimal) || digits.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Negated before the range check, so "-2147483648" passes while "2147483648" does not.
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Makes a ChatError an empty result so that it compares directly with expectedValue(), after
// checking the error's wording.
std::optional<std::int32_t> converted(std::string_view text)
{
    try {
        return protocol::toInteger(text);
    } catch (const protocol::ChatError &error) {
        std::string quoted(text);
        std::replace(quoted.begin(), quoted.end(), '\0', ' ');
        require(error.what() == "'" + quoted + "' is not a valid integer value",
                "toInteger: the error quotes the whole text, NUL as a space", text);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string_view text = fuzz::bytesOf(data, size);
    const std::optional<std::int32_t> value = converted(text);
    // Comparing optionals covers both sides at once: whether the text is accepted, and with what
    // value.
    require(value == expectedValue(text),
            "toInteger accepts exactly the integer texts, with their value", text);
    // A hex text returns by its decimal form: "$FFFFFFFF" gives -1, then "-1" is read as -1 again.
    if (value)
        require(converted(std::to_string(*value)) == value, "toInteger reads back its decimal",
                text);

    const protocol::Fields fields = LIB::SplitString(text, protocol::kCR);
    try {
        // converted() catches its own ChatError, so the handler below is reached only when
        // messageCode() throws.
        const std::int32_t code = protocol::messageCode(fields);
        require(converted(fields.front()) == code, "messageCode is field 0 converted", text);
    } catch (const protocol::ChatError &) {
        require(!converted(fields.front()), "messageCode fails only on field 0", text);
    }
    try {
        protocol::messageCode({});
        // Reached only if nothing was thrown; require() aborts instead of throwing, so the handler
        // cannot hide it.
        require(false, "messageCode of no fields fails");
    } catch (const protocol::ChatError &error) {
        require(error.what() == std::string("List index out of bounds (0)"),
                "messageCode of no fields: field 0 is missing");
    }
    return 0;
}
