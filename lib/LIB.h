#pragma once

// The two text routines from which every chat message is built and taken apart.
// Both work on raw bytes (Big5 on the wire) and know nothing of multi-byte
// characters: the delimiters in use (CR 0x0D, ESC 0x1B, LF 0x0A) never occur as a
// byte of a Big5 double-byte character.

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace LIB {

// A value handed to JoinValues: a message code (written in decimal, no leading
// zeros, no grouping) or a text (written byte for byte).
class Value {
public:
    Value(int number) : m_value(static_cast<std::int64_t>(number)) {}
    Value(std::int64_t number) : m_value(number) {}
    Value(std::string text) : m_value(std::move(text)) {}
    Value(std::string_view text) : m_value(std::string(text)) {}
    Value(const char *text) : m_value(std::string(text)) {}

    void appendTo(std::string &out) const;

private:
    std::variant<std::int64_t, std::string> m_value;
};

// Each value followed by `separator`, then `terminator` once. Nothing comes
// before the first value or after the terminator.
std::string JoinValues(std::string_view separator, std::string_view terminator,
                       std::initializer_list<Value> values);
std::string JoinValues(std::string_view separator, std::string_view terminator,
                       const std::vector<Value> &values);

// Trims every leading and trailing byte <= 0x20 of `text` (once, on the whole
// input), then cuts the rest at each `delimiter`. Always at least one item: one
// more than the delimiters left after trimming. A delimiter that is itself a
// control byte at the very end is trimmed away, so it leaves no empty last item.
// When an item cannot be copied whole (memory runs out), throws CutFields,
// which says so and holds the items read whole before it: what is returned is
// always every item.
std::vector<std::string> SplitString(std::string_view text, char delimiter);

// SplitString could not read every item: `read()` holds those read whole
// before the one that was cut; what() says how many, and why.
class CutFields : public std::runtime_error {
public:
    CutFields(std::vector<std::string> read, const std::string &why);
    const std::vector<std::string> &read() const { return m_read; }

private:
    std::vector<std::string> m_read;
};

// True for the bytes that SplitString trims: space and every control byte.
constexpr bool isBlank(unsigned char byte) { return byte <= 0x20; }

} // namespace LIB
