/*
 * Turns a list of strings into one text and back. The writer puts a newline between items and
 * quotes those holding blanks or quotes; the reader splits at any run of blanks outside quotes, so
 * it also takes lists separated by spaces.
 */
#include "OnlineList.h"

#include "LIB.h"

namespace protocol {

namespace {
constexpr char kQuote = '"';
constexpr char kDelimiter = '\n';

bool needsQuotes(std::string_view item)
{
    for (char c : item)
        if (LIB::isBlank(static_cast<unsigned char>(c)) || c == kQuote)
            return true;
    return false;
}
} // namespace

std::string writeOnlineList(const std::vector<std::string> &items)
{
    // Unquoted, a single empty item would give the same empty text as an empty list; the bare pair
    // of quotes reads back as one empty item.
    if (items.size() == 1 && items.front().empty())
        return std::string(2, kQuote);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += kDelimiter;
        const std::string &item = items[i];
        if (!needsQuotes(item)) {
            out += item;
            continue;
        }
        out += kQuote;
        for (char c : item) {
            // A reader stops at a NUL, so one would hide every later item.
            out += c == '\0' ? ' ' : c;
            // Doubles a quote inside the item: a"b is written as "a""b".
            if (c == kQuote)
                out += kQuote;
        }
        out += kQuote;
    }
    return out;
}

std::vector<std::string> readOnlineList(std::string_view text)
{
    // A NUL ends the text, inside a quoted item too.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::vector<std::string> items;
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && LIB::isBlank(static_cast<unsigned char>(text[pos])))
            ++pos;
    };
    skipBlanks();
    while (pos < text.size()) {
        std::string item;
        if (text[pos] == kQuote) {
            ++pos;
            bool closed = false;
            while (pos < text.size()) {
                const char c = text[pos++];
                if (c != kQuote) {
                    // Two quotes in a row stand for one literal quote; a quote followed by
                    // anything else, or by the end of the text, closes the item.
                    item += c;
                } else if (pos < text.size() && text[pos] == kQuote) {
                    item += kQuote;
                    ++pos;
                } else {
                    closed = true;
                    break;
                }
            }
            // Without a closing quote the item loses its last character: "abc reads as ab.
            if (!closed && !item.empty())
                item.pop_back();
        } else {
            const std::size_t start = pos;
            while (pos < text.size() && !LIB::isBlank(static_cast<unsigned char>(text[pos])))
                ++pos;
            item.assign(text.substr(start, pos - start));
        }
        items.push_back(std::move(item));
        // No blank is required after a closing quote: "a"b gives the two items a and b.
        skipBlanks();
    }
    return items;
}

} // namespace protocol
