// The field codec: SplitString on any bytes and any delimiter, and JoinValues
// taken apart again the way a receiver does.
//
// Input: byte 0 is the delimiter, the rest is the text to split; the same bytes
// also choose the values of one message to join.

#include "FuzzCheck.h"
#include "LIB.h"
#include "Protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::require;

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && LIB::isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && LIB::isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The items, put back together with the delimiter, are the trimmed text: no byte
// is lost, moved or added, and there is one item more than delimiters.
void checkSplit(std::string_view text, char delimiter)
{
    const std::vector<std::string> items = LIB::SplitString(text, delimiter);
    const std::string_view kept = trimmed(text);
    require(items.size() ==
                static_cast<std::size_t>(std::count(kept.begin(), kept.end(), delimiter)) + 1,
            "SplitString: one item more than delimiters", text);
    std::string rejoined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            rejoined += delimiter;
        rejoined += items[i];
    }
    require(rejoined == kept, "SplitString: items rejoined are the trimmed text", text);
}

// Values a sender can put on the wire: no CR or ESC inside a text, and first and
// last values that are not empty and have no blank at the message's outer edges
// (the receiver's trimming takes those, by design). Such a message comes back as exactly
// its values, numbers in plain decimal.
void checkJoin(FuzzedDataProvider &input)
{
    const int count = input.ConsumeIntegralInRange(1, 6);
    std::vector<LIB::Value> values;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        if (input.ConsumeBool()) {
            const auto number = input.ConsumeIntegral<std::int64_t>();
            values.emplace_back(number);
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
            expected.emplace_back(digits, end);
        } else {
            std::string text = input.ConsumeRandomLengthString(64);
            std::erase_if(text, [](char c) { return c == protocol::kCR || c == protocol::kESC; });
            if (i == 0 || i == count - 1) {
                const auto isBlank = [](char c) {
                    return LIB::isBlank(static_cast<unsigned char>(c));
                };
                if (i == 0)
                    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isBlank));
                if (i == count - 1)
                    text.erase(std::find_if_not(text.rbegin(), text.rend(), isBlank).base(),
                               text.end());
                if (text.empty())
                    text = "x";
            }
            values.emplace_back(text);
            expected.push_back(std::move(text));
        }
    }

    const std::string wire =
        LIB::JoinValues(protocol::kFieldSeparator, protocol::kMessageTerminator, values);
    std::string concatenated;
    for (const std::string &text : expected)
        concatenated += text + '\r';
    require(wire == concatenated + '\x1B', "JoinValues: each value, CR after each, one ESC", wire);

    const std::vector<protocol::Fields> messages = protocol::splitMessages(wire);
    require(messages.size() == 1 && messages.front() == expected,
            "JoinValues then splitMessages gives the values back", wire);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (size == 0)
        return 0;
    checkSplit(fuzz::bytesOf(data + 1, size - 1), static_cast<char>(data[0]));
    FuzzedDataProvider input(data, size);
    checkJoin(input);
    return 0;
}
