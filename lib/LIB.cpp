/*
 * Builds a message by appending each value's bytes to one string, and takes one apart by narrowing
 * a view over the input and copying out a piece per delimiter. Both JoinValues overloads share one
 * template, so a list and a vector of equal values give identical bytes.
 */
#include "LIB.h"

namespace LIB {

void Value::appendTo(std::string &out) const
{
    // get_if gives null for a text, and the variant has no third kind, so the else branch's get
    // cannot throw for a wrong type.
    if (const auto *number = std::get_if<std::int64_t>(&m_value))
        out += std::to_string(*number);
    else
        out += std::get<std::string>(m_value);
}

namespace {
template <typename Values>
std::string join(std::string_view separator, std::string_view terminator, const Values &values)
{
    std::string result;
    for (const Value &value : values) {
        value.appendTo(result);
        result += separator;
    }
    // The last value keeps its separator: 7 and "a" with "," and ";" give "7,a,;".
    result += terminator;
    return result;
}
} // namespace

std::string JoinValues(std::string_view separator, std::string_view terminator,
                       std::initializer_list<Value> values)
{
    return join(separator, terminator, values);
}

std::string JoinValues(std::string_view separator, std::string_view terminator,
                       const std::vector<Value> &values)
{
    return join(separator, terminator, values);
}

std::vector<std::string> SplitString(std::string_view text, char delimiter)
{
    std::vector<std::string> items;
    try {
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin < end && isBlank(static_cast<unsigned char>(text[begin])))
            ++begin;
        // Blank input stops here with end equal to begin, giving one empty item.
        while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1])))
            --end;
        std::string_view rest = text.substr(begin, end - begin);
        for (;;) {
            const std::size_t at = rest.find(delimiter);
            if (at == std::string_view::npos) {
                // Added even when empty: "a,,b," cut at ',' gives "a", "", "b", "".
                items.emplace_back(rest);
                break;
            }
            items.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
    } catch (const std::exception &error) {
        // Out of memory while copying an item: the message is not whole, and
        // the caller hears so instead of taking the items so far for all.
        throw CutFields(std::move(items), error.what());
    }
    return items;
}

// The base is initialized before m_read, so the size is taken before the move empties the vector;
// two whole items give "Field 3".
CutFields::CutFields(std::vector<std::string> read, const std::string &why)
    : std::runtime_error("Field " + std::to_string(read.size() + 1) + " was cut (" + why + ")"),
      m_read(std::move(read))
{
}

} // namespace LIB
