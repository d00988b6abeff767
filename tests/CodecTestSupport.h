#pragma once

// Hex renderings of item lists and message lists for the codec and protocol tests,
// so that a failure shows every byte (blanks, CR, ESC, Big5) unambiguously.

#include "Protocol.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace testing_support {

// ["31 30 30 31" | "41 6E 6E"]
inline std::string hexItems(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += " | ";
        out += '"' + hex(items[i]) + '"';
    }
    return out + "]";
}

// One message per line.
inline std::string hexMessages(const std::vector<protocol::Fields> &messages)
{
    std::string out = "{";
    for (const protocol::Fields &message : messages)
        out += "\n  " + hexItems(message);
    return out + "\n}";
}

} // namespace testing_support
