/*
 * Collects the chat lines of a turn, numbers them once they are relayed, and keeps the newest up
 * to a capacity. Lines wait in m_turn until relayed moves them to m_entries with their end
 * position in the outgoing stream. A joiner's stream start is compared with those positions to
 * find the lines it missed.
 */
#include "History.h"

#include "Extension.h"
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

std::pair<std::uint64_t, std::size_t> History::relayed(qint64 streamOffset)
{
    // Taken before the loop advances m_sequence and the turn is cleared: the first number of this
    // turn and how many lines it has.
    const std::pair<std::uint64_t, std::size_t> numbered{m_sequence + 1, m_turn.size()};
    qint64 end = streamOffset;
    for (Said &said : m_turn) {
        // Each line ends where the next begins: from offset 1000, lines of 40 and 60 bytes end at
        // 1040 and 1100.
        end += said.bytes;
        ++m_sequence;
        if (m_capacity == 0)
            continue;
        m_entries.push_back({std::move(said.line), said.time, end, m_sequence});
        if (static_cast<int>(m_entries.size()) > m_capacity)
            m_entries.pop_front();
    }
    m_turn.clear();
    return numbered;
}

QByteArray History::resumeFor(std::uint64_t last, qint64 streamStart) const
{
    // Numbers grow by one along the entries: the first after `last` is found
    // by counting; those it got live since it came back are the newest.
    last = std::min(last, m_sequence);
    const std::uint64_t firstKept = m_entries.empty() ? m_sequence + 1 : m_entries.front().sequence;
    const std::uint64_t from = std::max(last + 1, firstKept);
    const std::uint64_t lost = m_entries.empty() && streamStart >= 0 ? 0 : from - (last + 1);
    const std::size_t skip = static_cast<std::size_t>(from - firstKept);
    const std::size_t end = missedBy(streamStart);
    const std::size_t count = skip < end ? end - skip : 0;
    std::string bytes = protocol::resumedMessage(from, count, lost);
    for (std::size_t i = skip; i < skip + count; ++i)
        bytes += protocol::chatLineMessage(timePrefix(m_entries[i].time) + m_entries[i].line);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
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

std::size_t History::missedBy(qint64 streamStart) const
{
    // Entries are in the order they went out: the missed ones are the oldest.
    const auto end = std::partition_point(
        m_entries.begin(), m_entries.end(), [streamStart](const Entry &entry) {
            // A negative start counts every kept line as missed. A line ending exactly at the
            // start is missed too, since the stream begins after it.
            return streamStart < 0 || entry.streamEnd <= streamStart;
        });
    return static_cast<std::size_t>(end - m_entries.begin());
}

QByteArray History::messagesFor(std::size_t missed) const
{
    // The count announced below must match the lines that follow, so it is cut to what is kept.
    missed = std::min(missed, m_entries.size());
    if (missed == 0)
        return {};
    std::string bytes =
        protocol::chatLineMessage(protocol::historyCountText(static_cast<long long>(missed)));
    for (std::size_t i = 0; i < missed; ++i)
        bytes += protocol::chatLineMessage(timePrefix(m_entries[i].time) + m_entries[i].line);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace server
