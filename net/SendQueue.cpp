/*
 * Keeps one connection's outgoing chunks and how far the first has gone. Pushes append at the
 * back, gather describes bytes from the front without changing anything, and consume advances by
 * the count the caller reports. The byte totals change along with the chunks, so reading them
 * needs no walk.
 */
#include "SendQueue.h"

#include <algorithm>

namespace net {

void SendQueue::pushLines(const QByteArray &bytes) { push(bytes, false); }

void SendQueue::pushList(const QByteArray &bytes)
{
    if (listWaiting()) {
        // Not started (a list that has started is no longer waiting): nothing
        // of it has gone out, so dropping it leaves the stream whole.
        m_unsent -= m_waitingList->bytes.size();
        m_unsentListBytes -= m_waitingList->bytes.size();
        m_chunks.erase(m_waitingList);
        m_waitingList = m_chunks.end();
    }
    push(bytes, true);
    // Empty bytes queue no chunk, so the last one would not be this list.
    if (!bytes.isEmpty())
        m_waitingList = std::prev(m_chunks.end());
}

void SendQueue::push(const QByteArray &bytes, bool list)
{
    if (bytes.isEmpty())
        return;
    m_chunks.push_back({bytes, list});
    m_unsent += bytes.size();
    if (list)
        m_unsentListBytes += bytes.size();
}

int SendQueue::gather(SendPart *parts, int maxParts, qint64 maxBytes) const
{
    int count = 0;
    qsizetype offset = m_headOffset;
    for (auto it = m_chunks.begin(); it != m_chunks.end() && count < maxParts && maxBytes > 0;
         ++it) {
        // The offset applies to the first chunk only: chunks of 10 and 20 bytes, offset 4 and a
        // limit of 15 give parts of 6 and 9.
        const qint64 size = std::min<qint64>(it->bytes.size() - offset, maxBytes);
        parts[count].data = it->bytes.constData() + offset;
        parts[count].size = static_cast<std::size_t>(size);
        ++count;
        maxBytes -= size;
        offset = 0;
    }
    return count;
}

void SendQueue::consume(qint64 bytes)
{
    while (bytes > 0 && !m_chunks.empty()) {
        Chunk &head = m_chunks.front();
        // Must come before pop_front, which would leave the iterator on an erased chunk.
        if (m_waitingList == m_chunks.begin())
            m_waitingList = m_chunks.end(); // it starts going out
        const qint64 taken = std::min<qint64>(head.bytes.size() - m_headOffset, bytes);
        m_headOffset += taken;
        m_unsent -= taken;
        if (head.list)
            m_unsentListBytes -= taken;
        bytes -= taken;
        if (m_headOffset == head.bytes.size()) {
            m_chunks.pop_front();
            m_headOffset = 0;
        }
    }
}

void SendQueue::clear()
{
    m_chunks.clear();
    m_waitingList = m_chunks.end();
    m_headOffset = 0;
    m_unsent = 0;
    m_unsentListBytes = 0;
}

} // namespace net
