#pragma once

// Who came and who went between two online lists, on the lists' own bytes.

#include <string>
#include <vector>

namespace client {

// Items compare whole (nickname and address together), and each is counted: of
// two participants listed alike, the one who leaves is seen leaving although an
// equal item stays.
struct ListChanges {
    // Items of the new list beyond those of the old one, in the new list's order.
    std::vector<std::string> arrived;
    // Items of the old list beyond those of the new one, in the old list's order.
    std::vector<std::string> departed;
};

ListChanges listChanges(const std::vector<std::string> &before,
                        const std::vector<std::string> &after);

} // namespace client
