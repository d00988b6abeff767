#pragma once

// How a room's chat lines reach everyone, and when a writer is read: the one
// place that decides the flow of a room.
//
// Lines. The chat lines of one turn of the event loop are relayed together at
// its end: one buffer, shared by every connection's queue. The relay is one
// stream of bytes; every connection is queued every line relayed since it
// came, so how far it has read is the stream's end less its unsent line bytes.
//
// The rule, with the figures of net::FlowLimits:
// - A reader that reads is never cut and never misses a line, however much any
//   one writer sends. The writer waits instead: its input is not read (the
//   socket's read gate), so TCP slows it down, until every reader that reads
//   has taken its lines to within `aheadBytes` of their end. A writer whose
//   lines everyone has taken (whoever is not pasting) is read at once, so a
//   paste slows its writer, not the conversation.
// - A reader reads when it takes at least `floorBytesPerSecond` while it lags
//   (more than half of what a writer may run ahead waits for it). One that
//   takes less over `holdLimit`, or nothing at all for `stopLimit`, is left
//   behind: nobody waits for it any more. Since it lags before any writer
//   waits for it, no such reader holds a writer back for longer than that.
//   It still gets every line, in order; once it has caught up, writers wait
//   for it again.
// - A reader is cut, alone, when it falls `maxUnsentBytes` behind, or when bytes
//   wait for it and it takes nothing at all for `stallTimeout`. Only a reader
//   left behind can fall that far behind, and since the queues share their
//   buffers, all of them together hold no more than that.
// - The host's own participant is never left behind and never cut: writers are
//   paced to it.
//
// Thread: lives in a Room and runs on the Room's thread, one event at a time.

#include "ServerSocket.h"

#include <QByteArray>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace server {

class Relay {
public:
    // How often the readers are looked at while a writer waits: a writer is
    // let through within this of the readers' having taken its lines.
    static constexpr std::chrono::milliseconds kWaitingCheck{5};
    // How often otherwise, while bytes wait for anyone: the stall and the cap.
    static constexpr std::chrono::milliseconds kIdleCheck{100};
    // One writer's lines in one turn beyond this are a paste: more than
    // anyone types (a line of 8,000 characters is at most 16 KB in Big5).
    static constexpr qint64 kPasteBytes = 32 * 1024;
    // How long after a paste's last turn the kernel buffers stay small.
    static constexpr std::chrono::milliseconds kPasteCalm{1000};

    // `isHost` tells the host's own participant's connection; `admitted` the
    // connections that are participants' (a TLS connection is not until its
    // hello has been taken): only they are relayed lines and judged.
    Relay(net::TServerSocket &socket, std::function<bool(const net::Connection &)> isHost,
          std::function<bool(const net::Connection &)> admitted);
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // A chat line of `writer`, relayed at the end of this turn (or at flush()).
    void add(const net::Connection &writer, const QByteArray &message);
    // Relays this turn's lines to every connection now.
    void flush();
    // Called as a turn's lines go out, before they are queued to anyone.
    void setFlushing(std::function<void()> flushing) { m_flushing = std::move(flushing); }
    // Sent to each TLS connection right before this turn's lines (the lines'
    // numbers); cleared once they have gone.
    void setSecurePrefix(QByteArray prefix) { m_securePrefix = std::move(prefix); }
    // The bytes of every line relayed so far: where the next turn's begin in
    // the room's stream.
    qint64 relayed() const { return m_relayed; }
    // Bytes were queued to connections outside the relay (an online list):
    // the readers are looked after until they have taken them.
    void queued();
    // The read gate: whether `writer`'s input may be read now.
    bool mayRead(const net::Connection &writer);
    void connectionGone(std::uint64_t id);

    // For tests and benchmarks: the writer's input waits for the readers.
    bool waiting(const net::Connection &writer) const { return m_waiting.count(writer.id()) > 0; }
    // The reader is left behind: nobody waits for it.
    bool leftBehind(const net::Connection &reader) const;

private:
    struct Reader {
        qint64 sent = 0;
        std::chrono::steady_clock::time_point progressAt;
        bool behind = false;
        // While it lags: since when, and what its system had acknowledged then.
        bool lagging = false;
        std::chrono::steady_clock::time_point lagSince;
        qint64 lagDelivered = 0;
    };

    // Where `writer`'s last line ends in the stream (0: it has said nothing).
    qint64 lastEnd(std::uint64_t writer) const;
    // Where `connection` is in the stream.
    qint64 position(const net::Connection &connection) const;
    // The position of the slowest reader that writers wait for.
    void refreshSlowest();
    // Looks at every reader: progress, stall, cap, who holds whom back.
    void check();
    void scheduleCheck();

    net::TServerSocket &m_socket;
    std::function<bool(const net::Connection &)> m_isHost;
    std::function<bool(const net::Connection &)> m_admitted;
    QTimer m_lineTimer;
    QTimer m_checkTimer;
    QByteArray m_turnLines;
    std::function<void()> m_flushing;
    QByteArray m_securePrefix;
    // Whose lines m_turnLines holds, each with where its last one ends.
    std::vector<std::pair<std::uint64_t, qint64>> m_turnWriters;
    qint64 m_relayed = 0;
    // Where each writer's last line ends in the stream.
    std::unordered_map<std::uint64_t, qint64> m_lastEnd;
    std::unordered_map<std::uint64_t, Reader> m_readers;
    // Writers whose input waits.
    std::unordered_set<std::uint64_t> m_waiting;
    // Until when a paste keeps the kernel buffers small.
    std::chrono::steady_clock::time_point m_pasteUntil{};
    // The room's own time, which a long turn moves on by one idle check only,
    // and when it was last looked at.
    std::chrono::steady_clock::time_point m_clock{};
    std::chrono::steady_clock::time_point m_lastCheck = std::chrono::steady_clock::now();
    // The slowest reader's position as last looked at; positions only grow, so
    // an old figure is never ahead of the truth.
    qint64 m_slowest = 0;
};

} // namespace server
