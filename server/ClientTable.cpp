#include "ClientTable.h"

#include "Protocol.h"

namespace server {

void JoinTable::add(TClientTable record)
{
    m_latest[record.SocketHandle] = m_records.size();
    m_records.push_back(std::move(record));
}

const TClientTable *JoinTable::latestJoin(std::uint64_t handle) const
{
    const auto it = m_latest.find(handle);
    return it == m_latest.end() ? nullptr : &m_records[it->second];
}

std::vector<std::string> JoinTable::onlineItems(const std::unordered_set<std::uint64_t> &open) const
{
    std::vector<std::string> items;
    if (open.empty())
        return items;
    for (const TClientTable &record : m_records)
        if (open.count(record.SocketHandle))
            items.push_back(protocol::onlineItem(record.UserName, record.FromAddr));
    return items;
}

} // namespace server
