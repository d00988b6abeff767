/*
 * Bans sit in a vector that is swept of run-out entries whenever it is read or changed, so no
 * timer is needed. Mutes sit in two sets: one of connection ids, which muted() asks, and one of
 * address and nickname pairs, from which joined() marks a returning participant's new connection.
 */
#include "Moderation.h"

#include <algorithm>

namespace server {

Moderation::Moderation(Clock clock) : m_clock(std::move(clock)) {}

void Moderation::expire()
{
    const auto now = m_clock();
    // An entry without an end never matches; one whose end is exactly now is already over.
    std::erase_if(m_bans, [&](const Entry &entry) { return entry.until && *entry.until <= now; });
}

void Moderation::ban(const std::string &address, const std::string &nickname,
                     std::optional<std::chrono::seconds> length)
{
    // Keeps at most one entry per address, so banOf() can stop at its first match; a renewed ban
    // moves to the end of the list.
    unban(address);
    Entry entry{address, nickname, std::nullopt};
    if (length)
        entry.until = m_clock() + *length;
    m_bans.push_back(std::move(entry));
}

bool Moderation::unban(const std::string &address)
{
    // Without this, lifting a ban that had already run out would return true.
    expire();
    return std::erase_if(m_bans, [&](const Entry &entry) { return entry.address == address; }) > 0;
}

std::optional<Moderation::Ban> Moderation::banOf(const std::string &address)
{
    for (const Ban &ban : bans())
        if (ban.address == address)
            return ban;
    return std::nullopt;
}

std::vector<Moderation::Ban> Moderation::bans()
{
    expire();
    const auto now = m_clock();
    std::vector<Ban> out;
    out.reserve(m_bans.size());
    for (const Entry &entry : m_bans) {
        Ban ban{entry.address, entry.nickname, std::nullopt};
        if (entry.until)
            // Rounded up: a ban with half a second to go still has time left.
            ban.left = std::chrono::ceil<std::chrono::seconds>(*entry.until - now);
        out.push_back(std::move(ban));
    }
    return out;
}

void Moderation::mute(std::uint64_t connection, const std::string &address,
                      const std::string &nickname)
{
    m_muted.insert(connection);
    m_mutedNames.emplace(address, nickname);
}

bool Moderation::unmute(std::uint64_t connection, const std::string &address,
                        const std::string &nickname)
{
    const bool was = m_muted.erase(connection) > 0;
    // The erase stands left of the || so that it runs even when `was` is true; otherwise the pair
    // would stay and joined() would mute the participant again.
    return m_mutedNames.erase({address, nickname}) > 0 || was;
}

bool Moderation::joined(std::uint64_t connection, const std::string &address,
                        const std::string &nickname)
{
    if (!m_mutedNames.count({address, nickname}))
        return false;
    m_muted.insert(connection);
    return true;
}

void Moderation::clear()
{
    m_bans.clear();
    m_locked = false;
    m_muted.clear();
    m_mutedNames.clear();
}

} // namespace server
