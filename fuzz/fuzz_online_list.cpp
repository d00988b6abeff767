// The online list: the reader on any text, and writer and reader together on
// any items a server can list, through a whole 6001 message.
//
// Input: the list text to read; the same bytes also choose the items to write.

#include "FuzzCheck.h"
#include "OnlineList.h"
#include "Protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using fuzz::require;

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items)
        text += fuzz::hex(item) + " | ";
    return text;
}

// Items that survive the trip: not empty (the writer leaves an empty item among
// others as nothing between two LFs); a NUL comes back as a space.
void checkWrittenAndRead(const std::vector<std::string> &items, std::string_view input)
{
    const std::string list = protocol::writeOnlineList(items);
    std::vector<std::string> expected = items;
    for (std::string &item : expected)
        std::replace(item.begin(), item.end(), '\0', ' ');
    require(protocol::readOnlineList(list) == expected,
            "readOnlineList reads what writeOnlineList wrote", joined(items));
    if (items.empty())
        return;
    for (const std::string &item : items)
        if (item.find_first_of("\r\x1B") != std::string::npos)
            return;
    const std::vector<protocol::Fields> messages =
        protocol::splitMessages(protocol::onlineListMessage(list));
    require(messages.size() == 1 && messages.front().size() == 2 && messages.front()[1] == list,
            "a 6001 message carries the list text unchanged", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string_view text = fuzz::bytesOf(data, size);
    std::vector<std::string> read = protocol::readOnlineList(text);
    require(read.size() <= text.size(), "readOnlineList: no more items than bytes", text);
    for (const std::string &item : read)
        require(item.find('\0') == std::string::npos, "readOnlineList: no item holds a NUL", text);
    if (read.size() != 1)
        std::erase_if(read, [](const std::string &item) { return item.empty(); });
    checkWrittenAndRead(read, text);

    FuzzedDataProvider input(data, size);
    std::vector<std::string> items;
    while (input.remaining_bytes() > 0 && items.size() < 16) {
        std::string item = input.ConsumeRandomLengthString(48);
        if (!item.empty())
            items.push_back(std::move(item));
    }
    checkWrittenAndRead(items, text);
    return 0;
}
