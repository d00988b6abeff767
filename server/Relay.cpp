#include "Relay.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace server {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

Relay::Relay(net::TServerSocket &socket, std::function<bool(const net::Connection &)> isHost,
             std::function<bool(const net::Connection &)> admitted)
    : m_socket(socket), m_isHost(std::move(isHost)), m_admitted(std::move(admitted))
{
    // A zero interval fires once the events of this turn have been handled.
    m_lineTimer.setSingleShot(true);
    m_lineTimer.setInterval(0);
    QObject::connect(&m_lineTimer, &QTimer::timeout, [this] { flush(); });
    m_checkTimer.setSingleShot(true);
    QObject::connect(&m_checkTimer, &QTimer::timeout, [this] { check(); });
}

void Relay::add(const net::Connection &writer, const QByteArray &message)
{
    m_turnLines += message;
    // Only where a writer's last line ends counts: a run of lines from one
    // writer keeps one entry.
    if (!m_turnWriters.empty() && m_turnWriters.back().first == writer.id())
        m_turnWriters.back().second = m_turnLines.size();
    else
        m_turnWriters.emplace_back(writer.id(), m_turnLines.size());
    if (!m_lineTimer.isActive())
        m_lineTimer.start();
}

void Relay::flush()
{
    m_lineTimer.stop();
    if (m_turnLines.isEmpty())
        return;
    if (m_flushing)
        m_flushing();
    const QByteArray lines = std::exchange(m_turnLines, QByteArray());
    // A writer with more lines in one turn than anyone types is pasting: from
    // now until a while after its last such turn, every connection's kernel
    // buffer is the small one, so that the paste waits in our queues, where it
    // is paced, not in the kernel's ahead of everyone else's lines.
    qint64 previous = 0;
    bool paste = false;
    for (const auto &[writer, end] : m_turnWriters) {
        paste = paste || end - previous > kPasteBytes;
        previous = end;
    }
    if (paste)
        m_pasteUntil = Clock::now() + kPasteCalm;
    for (const auto &[writer, end] : std::exchange(m_turnWriters, {}))
        m_lastEnd[writer] = m_relayed + end;
    m_relayed += lines.size();
    // Most of it is with the kernel once sent: the writers' next slices are
    // judged on where the readers are then, found in the same pass.
    qint64 slowest = m_relayed;
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        net::Connection *connection = m_socket.Connections(i);
        if (!connection->connected() || !m_admitted(*connection))
            continue;
        // A reader this far behind has long been left behind: cut rather than
        // queued more.
        if (connection->sendQueue().unsentLineBytes() + lines.size() >
                connection->limits().maxUnsentBytes &&
            !m_isHost(*connection)) {
            connection->fail(net::ErrorEvent::Send, ENOBUFS, net::EndReason::UnsentCap);
            continue;
        }
        if (paste)
            connection->setSmallSendBuffer(true);
        // Where its lines begin: what a late joiner missed ends there.
        if (connection->streamStart() < 0)
            connection->setStreamStart(m_relayed - lines.size());
        if (!m_securePrefix.isEmpty() && connection->secure())
            connection->send(m_securePrefix);
        connection->send(lines);
        if (connection->connected() && !leftBehind(*connection))
            slowest = std::min(slowest, position(*connection));
    }
    m_securePrefix.clear();
    m_slowest = slowest;
    scheduleCheck();
}

void Relay::queued() { scheduleCheck(); }

qint64 Relay::position(const net::Connection &connection) const
{
    return m_relayed - connection.sendQueue().unsentLineBytes();
}

bool Relay::leftBehind(const net::Connection &reader) const
{
    const auto it = m_readers.find(reader.id());
    return it != m_readers.end() && it->second.behind;
}

void Relay::refreshSlowest()
{
    qint64 slowest = m_relayed;
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        if (!connection->connected() || leftBehind(*connection) || !m_admitted(*connection))
            continue;
        slowest = std::min(slowest, position(*connection));
    }
    m_slowest = slowest;
}

qint64 Relay::lastEnd(std::uint64_t writer) const
{
    // Its lines of this turn, not relayed yet, count as relayed already.
    for (auto it = m_turnWriters.rbegin(); it != m_turnWriters.rend(); ++it)
        if (it->first == writer)
            return m_relayed + it->second;
    const auto it = m_lastEnd.find(writer);
    return it == m_lastEnd.end() ? 0 : it->second;
}

bool Relay::mayRead(const net::Connection &writer)
{
    const qint64 end = lastEnd(writer.id());
    if (end == 0 || end - writer.limits().aheadBytes <= m_slowest) {
        m_waiting.erase(writer.id());
        return true;
    }
    m_waiting.insert(writer.id());
    if (!m_checkTimer.isActive() || m_checkTimer.interval() > kWaitingCheck.count())
        m_checkTimer.start(kWaitingCheck);
    return false;
}

void Relay::connectionGone(std::uint64_t id)
{
    m_lastEnd.erase(id);
    m_readers.erase(id);
    m_waiting.erase(id);
}

void Relay::check()
{
    // Readers are judged in the room's own time: a turn that took long (a
    // busy machine, the server's own work) held everyone up alike, and counts
    // as no more than one idle check.
    const Clock::time_point wall = Clock::now();
    m_clock += std::min<Clock::duration>(wall - m_lastCheck, kIdleCheck);
    m_lastCheck = wall;
    const Clock::time_point now = m_clock;
    const bool pasting = wall < m_pasteUntil;
    bool bytesWait = false;
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        net::Connection *connection = m_socket.Connections(i);
        if (!connection->connected() || !m_admitted(*connection))
            continue;
        const net::FlowLimits &limits = connection->limits();
        auto [it, added] = m_readers.try_emplace(connection->id());
        Reader &reader = it->second;
        const qint64 sent = connection->sentBytes();
        if (added || sent != reader.sent) {
            reader.sent = sent;
            reader.progressAt = now;
        }
        const qint64 unsent = connection->unsentBytes();
        const qint64 unsentLines = connection->sendQueue().unsentLineBytes();
        bytesWait = bytesWait || unsent > 0;

        if (unsent > 0 && limits.stallTimeout.count() > 0 &&
            now - reader.progressAt >= limits.stallTimeout && !m_isHost(*connection)) {
            connection->fail(net::ErrorEvent::Send, ETIMEDOUT, net::EndReason::Stalled);
            continue;
        }
        if (reader.behind) {
            if (unsentLines > limits.aheadBytes)
                continue;
            // Caught up: writers wait for it again.
            reader.behind = false;
            reader.lagging = false;
            connection->setSmallSendBuffer(pasting);
        }
        // A reader is judged while it lags (more than half of what a writer
        // may run ahead of it waits for it), whether or not a writer waits for
        // it yet, by what its system acknowledged: what the kernels on the way
        // hold drains on its own for a while before our own writes move on.
        if (unsentLines <= limits.aheadBytes / 2) {
            if (reader.lagging || !pasting)
                connection->setSmallSendBuffer(pasting);
            reader.lagging = false;
            continue;
        }
        if (!reader.lagging) {
            // What waits for it waits in our queue from now on, where it is
            // paced, not in the kernel ahead of everyone else's lines.
            connection->setSmallSendBuffer(true);
            reader.lagging = true;
            reader.lagSince = now;
            reader.lagDelivered = connection->deliveredBytes();
            continue;
        }
        if (now - reader.progressAt >= limits.stopLimit && !m_isHost(*connection)) {
            reader.behind = true;
            continue;
        }
        const auto lagged =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - reader.lagSince);
        if (lagged < limits.holdLimit)
            continue;
        // Over the window it took at least the floor's worth: it reads, and
        // writers wait for it; the next window starts now.
        const qint64 floor = limits.floorBytesPerSecond * lagged.count() / 1000;
        const qint64 delivered = connection->deliveredBytes();
        if (delivered - reader.lagDelivered < floor && !m_isHost(*connection)) {
            reader.behind = true;
            continue;
        }
        reader.lagSince = now;
        reader.lagDelivered = delivered;
    }
    refreshSlowest();
    // The writers it now lets through are read at the next turn.
    m_socket.gateChanged();
    if (!m_waiting.empty())
        m_checkTimer.start(kWaitingCheck);
    else if (bytesWait || pasting)
        // Also once after a paste, to give the kernel buffers back.
        m_checkTimer.start(kIdleCheck);
}

void Relay::scheduleCheck()
{
    if (!m_checkTimer.isActive())
        m_checkTimer.start(m_waiting.empty() ? kIdleCheck : kWaitingCheck);
}

} // namespace server
