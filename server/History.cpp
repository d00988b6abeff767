#include "History.h"

#include "Protocol.h"
#include "Texts.h"

#include <algorithm>
#include <ctime>

namespace server {

void History::setCapacity(int lines)
{
    m_capacity = std::clamp(lines, 0, kMaxLines);
    while (static_cast<int>(m_entries.size()) > m_capacity)
        m_entries.pop_front();
    if (m_capacity == 0)
        m_turn.clear();
}

void History::said(std::string line, qint64 messageBytes)
{
    // Counted even when none are kept: the numbers go on.
    m_turn.push_back({m_capacity > 0 ? std::move(line) : std::string(), m_clock(), messageBytes});
}

void History::relayed(qint64 streamOffset)
{
    qint64 end = streamOffset;
    for (Said &said : m_turn) {
        end += said.bytes;
        ++m_sequence;
        if (m_capacity == 0)
            continue;
        m_entries.push_back({std::move(said.line), said.time, end, m_sequence});
        if (static_cast<int>(m_entries.size()) > m_capacity)
            m_entries.pop_front();
    }
    m_turn.clear();
}

std::string History::timePrefix(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "[%H:%M] ", &local);
    return text;
}

QByteArray History::messagesFor(qint64 streamStart) const
{
    // Entries are in the order they went out: the missed ones are the oldest,
    // up to the first the joiner got live.
    const auto end = std::partition_point(
        m_entries.begin(), m_entries.end(), [streamStart](const Entry &entry) {
            return streamStart < 0 || entry.streamEnd <= streamStart;
        });
    const auto missed = std::distance(m_entries.begin(), end);
    if (missed == 0)
        return {};
    std::string bytes = protocol::chatLineMessage(protocol::historyCountText(missed));
    for (auto it = m_entries.begin(); it != end; ++it)
        bytes += protocol::chatLineMessage(timePrefix(it->time) + it->line);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace server
