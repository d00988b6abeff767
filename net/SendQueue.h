#pragma once

// What one connection still has to send, in the order it goes out: chunks of
// chat lines and online lists, each a shared immutable buffer with the place in
// the first one up to which the kernel has taken it.
//
// The queue holds no copy of its own: a chunk queued to a thousand connections
// is one buffer (QByteArray shares its bytes), and each queue only keeps its
// place in it. Writing gathers the unsent parts of the first chunks into one
// scatter-gather list (gather) and then moves the place on by what the kernel
// took (consume).
//
// Rules of the order:
// - Chat lines are never dropped, merged or reordered: each chunk goes out
//   whole, after everything queued before it.
// - An online list goes after everything queued so far. A list queued earlier
//   that has not started going out is dropped from wherever it waits, so the
//   queue holds at most one list waiting, and the one that goes out is the
//   newest. A list that has started (some of its bytes are with the kernel)
//   goes out whole: a peer never gets part of a list.
//
// No sockets, no events: the connection that owns it does the writing.

#include <QByteArray>

#include <cstddef>
#include <list>

namespace net {

// One part of a gather write: where its bytes start and how many there are.
// The writer turns a list of them into the system's own (iovec for sendmsg,
// WSABUF for WSASend).
struct SendPart {
    const char *data = nullptr;
    std::size_t size = 0;
};

// Thread: owned by one Connection and used on its thread only; no locks.
class SendQueue {
public:
    SendQueue() = default;
    // The waiting list is known by an iterator into the queue's own chunks.
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    // The most bytes gathered for one write: enough to fill the kernel's send
    // buffer of a connection (see kSendBufferBytes) in one call, small enough
    // that one connection's backlog does not become one huge write.
    static constexpr qint64 kWindowBytes = 256 * 1024;
    // The most parts gathered for one write; far below the system's IOV_MAX.
    static constexpr int kMaxParts = 64;

    // Queues chat lines after everything queued before. Empty bytes queue nothing.
    void pushLines(const QByteArray &bytes);
    // Queues an online list after everything queued before, dropping a list
    // queued earlier that has not started going out.
    void pushList(const QByteArray &bytes);

    // Fills `parts` (room for `maxParts`) with the unsent bytes from the front,
    // at most `maxBytes` of them; how many parts it filled (0 when empty). The
    // parts point into the queued buffers and stay valid until the next push,
    // consume or clear.
    int gather(SendPart *parts, int maxParts, qint64 maxBytes = kWindowBytes) const;
    // The first `bytes` unsent bytes have gone to the kernel (at most what
    // gather offered). A list they touch has started and can no longer be
    // replaced.
    void consume(qint64 bytes);
    // Drops everything unsent.
    void clear();

    bool empty() const { return m_chunks.empty(); }
    // Every byte not yet taken by the kernel.
    qint64 unsentBytes() const { return m_unsent; }
    // Of those, the bytes of chat lines: what the unsent cap counts. A
    // connection holds at most one list that has started and one waiting, and
    // lists are bounded by the room, so lists do not count.
    qint64 unsentLineBytes() const { return m_unsent - m_unsentListBytes; }
    // A list is waiting that a newer list would replace.
    bool listWaiting() const { return m_waitingList != m_chunks.end(); }

    // The chunks in the order they go out, for a look at what is queued.
    struct Chunk {
        QByteArray bytes;
        bool list = false;
    };
    const std::list<Chunk> &chunks() const { return m_chunks; }
    // Bytes of the first chunk already taken by the kernel.
    qsizetype headOffset() const { return m_headOffset; }

private:
    void push(const QByteArray &bytes, bool list);

    // A list: iterators stay valid as chunks come and go, so the waiting list
    // is known by its place, wherever it is.
    std::list<Chunk> m_chunks;
    std::list<Chunk>::iterator m_waitingList = m_chunks.end();
    qsizetype m_headOffset = 0;
    qint64 m_unsent = 0;
    qint64 m_unsentListBytes = 0;
};

} // namespace net
