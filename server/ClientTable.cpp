/*
 * Keeps the join rows in one list with two hash indexes, by connection and by nickname. Adding and
 * removing change all three together. The connection index stores list iterators, which stay valid
 * while other rows come and go.
 */
#include "ClientTable.h"

#include "Protocol.h"

namespace server {

void JoinTable::add(TClientTable record)
{
    const std::uint64_t handle = record.SocketHandle;
    // Must precede the move below, which may leave UserName empty.
    ++m_byName[record.UserName][handle];
    m_byHandle[handle].push_back(m_records.insert(m_records.end(), std::move(record)));
}

void JoinTable::remove(std::uint64_t handle)
{
    const auto it = m_byHandle.find(handle);
    if (it == m_byHandle.end())
        return;
    for (const auto &record : it->second) {
        const auto named = m_byName.find(record->UserName);
        if (named != m_byName.end()) {
            // Drops the connection's whole count at once; a second row with the same nickname then
            // finds nothing left to erase.
            named->second.erase(handle);
            if (named->second.empty())
                m_byName.erase(named);
        }
        m_records.erase(record);
    }
    m_byHandle.erase(it);
}

std::vector<std::uint64_t> JoinTable::holders(const std::string &nickname) const
{
    std::vector<std::uint64_t> handles;
    const auto it = m_byName.find(nickname);
    if (it != m_byName.end())
        for (const auto &[handle, count] : it->second)
            handles.push_back(handle);
    return handles;
}

const TClientTable *JoinTable::latestJoin(std::uint64_t handle) const
{
    const auto it = m_byHandle.find(handle);
    // A handle in the map has at least one row, so back() exists; the pointer holds until remove.
    return it == m_byHandle.end() ? nullptr : &*it->second.back();
}

std::vector<std::string> JoinTable::onlineItems(const std::unordered_set<std::uint64_t> &open) const
{
    std::vector<std::string> items;
    if (open.empty())
        return items;
    items.reserve(m_records.size());
    for (const TClientTable &record : m_records)
        if (open.count(record.SocketHandle))
            items.push_back(protocol::onlineItem(record.UserName, record.FromAddr));
    return items;
}

} // namespace server
