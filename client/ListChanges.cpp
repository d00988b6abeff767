#include "ListChanges.h"

#include <unordered_map>

namespace client {

ListChanges listChanges(const std::vector<std::string> &before,
                        const std::vector<std::string> &after)
{
    // How many of each item the old list holds that the new one has not matched.
    std::unordered_map<std::string, std::size_t> unmatched;
    unmatched.reserve(before.size());
    for (const std::string &item : before)
        ++unmatched[item];

    ListChanges changes;
    for (const std::string &item : after) {
        const auto found = unmatched.find(item);
        if (found != unmatched.end() && found->second > 0)
            --found->second;
        else
            changes.arrived.push_back(item);
    }
    for (const std::string &item : before) {
        std::size_t &left = unmatched[item];
        if (left > 0) {
            --left;
            changes.departed.push_back(item);
        }
    }
    return changes;
}

} // namespace client
