/*
 * Keeps joins in one ordered list plus, per connection, iterators into it, so finding or removing
 * a connection's rows needs no scan.
 */
#include "ClientTable.h"

#include "Protocol.h"

namespace server {

void JoinTable::add(TClientTable record)
{
    // Copied out first, because the next statement moves the record away.
    const std::uint64_t handle = record.SocketHandle;
    m_byHandle[handle].push_back(m_records.insert(m_records.end(), std::move(record)));
}

void JoinTable::remove(std::uint64_t handle)
{
    const auto it = m_byHandle.find(handle);
    if (it == m_byHandle.end())
        return;
    // Erasing list nodes leaves iterators to other connections' rows valid.
    for (const auto &record : it->second)
        m_records.erase(record);
    m_byHandle.erase(it);
}

const TClientTable *JoinTable::latestJoin(std::uint64_t handle) const
{
    const auto it = m_byHandle.find(handle);
    // The last iterator is the newest join, since add() appends; remove() drops the whole entry,
    // leaving no empty vector.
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
