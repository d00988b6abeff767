#pragma once

// One TCP connection: its socket, its receive buffer, its send queue and an
// identity that is never reused during the run (socket descriptors are reused at
// once, so they cannot tell a new connection from a departed one).
//
// Events are reported to the owner by signals. `failed` and `finished` are always
// queued, so they never run inside a call of send() or close(): a broadcast loop
// that sends to many connections is never re-entered by one of them failing.
//
// Sending goes through a queue of our own (SendQueue), written straight to the
// kernel with scatter-gather calls on the socket's descriptor: the socket's own
// write buffer is never used while the connection is open, so the bytes queued
// to many connections stay one shared buffer, and what waits in the queue has
// not started going out. An online list still waiting there can be replaced by
// a newer one (sendList), while chat lines (send) keep their order and are
// never dropped or merged. When the kernel takes no more, a write notifier on
// the descriptor wakes the connection to write the rest.

#include "ReceiveBuffer.h"
#include "SendQueue.h"
#include "SocketError.h"
#include "SocketTuning.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Why a connection ended, as the owner is told once it is gone.
enum class EndReason {
    Open,         // not ended yet
    Left,         // the participant sent its leave
    PeerClosed,   // the peer closed or reset its end
    Failed,       // a socket call failed (code: the errno)
    UnsentCap,    // more unsent bytes than the cap: the peer stopped reading
    Stalled,      // bytes waited and it took nothing for too long: the peer stopped reading
    ReceiveLimit, // too many bytes without an end of message
    Flood,        // too many malformed messages
    Closed,       // closed by our side (the room ends, the client closes)
};

// Limits of one connection's flow of bytes: one preset for the server's
// connections and one for a client's own connection, each with the figures a
// LAN chat needs; tests shorten the durations.
struct FlowLimits {
    // A peer that lets this much of our chat lines pile up is not reading.
    // 1 MiB is about ten thousand chat lines: far more than a reading peer ever
    // falls behind on a LAN, and small enough that a thousand stalled peers
    // cannot take a gigabyte. Online lists do not count here: a connection holds
    // at most one unsent list, which a newer list replaces.
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // Above this many unsent bytes a connection is behind. A connection's being
    // behind costs nobody else anything; only when most connections are
    // behind does the server read no more from the writers whose lines they
    // have not taken yet, until they catch up (see TServerSocket). 256 KiB is
    // a few round trips of a busy LAN link, so a reader at full speed drops
    // below it again at once.
    static constexpr qint64 kHighWaterBytes = 256 * 1024;
    // A connection with bytes waiting that has taken nothing at all for this
    // long has stopped reading and is cut, alone. A minute is far longer than
    // any reader that reads at all pauses (a busy machine, a window being
    // dragged), and the unsent cap bounds what it holds meanwhile.
    static constexpr std::chrono::milliseconds kStallTimeout{60000};
    // Input handled per connection per turn of the event loop, so that one
    // peer's megabytes cannot hold up the writes of a whole turn: 64 KiB is a
    // few hundred chat lines, and as much as one message may hold.
    static constexpr qint64 kReadSliceBytes = 64 * 1024;

    // The server's connections: input read a slice per turn, and a reader
    // that takes nothing for the stall timeout is cut.
    static constexpr FlowLimits server()
    {
        return {kMaxUnsentBytes, kHighWaterBytes, kStallTimeout, kReadSliceBytes};
    }
    // A client's own connection: it holds nobody's input back, so a slow
    // server is never cut for a stall, and what arrives is read at once.
    static constexpr FlowLimits client()
    {
        return {kMaxUnsentBytes, kHighWaterBytes, std::chrono::milliseconds::zero(), 0};
    }

    qint64 maxUnsentBytes;
    qint64 highWaterBytes;
    // Zero: never cut for a stall.
    std::chrono::milliseconds stallTimeout;
    // 0: read everything available at once.
    qint64 readSliceBytes;
    // The system's user timeout on the socket (see kUserTimeoutMs).
    std::chrono::milliseconds userTimeout{kUserTimeoutMs};
};

// How a connection ended, with the figures of the limit that ended it, for
// whoever tells of it in words (the server's log).
struct Ending {
    EndReason reason = EndReason::Open;
    // Failed: the errno of the call that failed.
    int code = 0;
    FlowLimits limits = FlowLimits::client();
    // Bytes the receive buffer takes without an end of message.
    std::size_t receiveLimit = 0;
};

// Thread: lives on the thread of the socket that owns it, and is called only
// there: a server connection on its Room's thread (the server thread in host
// mode), the client's connection on the window's thread.
class Connection : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxUnsentBytes = FlowLimits::kMaxUnsentBytes;
    // How long a graceful close may wait for our unsent bytes to leave.
    static constexpr int kCloseDeadlineMs = 2000;

    Connection(QTcpSocket *socket, std::uint64_t id, std::size_t receiveLimit,
               const FlowLimits &limits, QObject *parent = nullptr);
    ~Connection() override;

    std::uint64_t id() const { return m_id; }
    // Connected and not failed or closed: the only state in which it counts as a
    // participant's connection and is sent to.
    bool connected() const { return m_state == State::Connected; }
    // An outgoing attempt that has neither succeeded nor failed yet.
    bool connecting() const { return m_state == State::Connecting; }
    // Its input is still to be handled: connected, or closed by the peer with
    // bytes it sent before closing still unread (those are still the peer's
    // messages: a line said just before leaving is relayed). Once the owner
    // has read the last of them, the connection ends at the next turn.
    bool receiving() const { return m_state == State::Connected || m_state == State::Draining; }

    void setLimits(const FlowLimits &limits);
    const FlowLimits &limits() const { return m_limits; }

    // The peer's address in dotted decimal; throws the getpeername socket error
    // when the peer is gone.
    std::string remoteAddress() const;
    quint16 remotePort() const;
    // The peer's address and port as they were when the connection was made;
    // still known after it has gone (empty and 0 if it never connected).
    const std::string &peerAddress() const { return m_peerAddress; }
    quint16 peerPort() const { return m_peerPort; }
    std::string localAddress() const;
    quint16 localPort() const;
    // The socket's descriptor, or -1 once it is closed.
    qintptr descriptor() const;

    QByteArray receiveAll();
    protocol::ReceiveBuffer &receiveBuffer() { return m_receive; }
    // Reads what is available (at most the read slice, when the limits set one)
    // through the receive buffer and moves every message it completes into
    // `messages`. False when the bytes pending without an end of message passed
    // the buffer's limit: the caller closes the connection.
    bool receiveMessages(std::vector<protocol::Fields> &messages);
    // Bytes that have arrived and not been read yet.
    bool hasPendingInput() const;

    // Queues all of `bytes` for sending, after everything queued before; nothing
    // is dropped. Returns false and does nothing when not connected. Past the
    // unsent cap the connection fails with a send error and is cut.
    bool send(const QByteArray &bytes);
    bool send(std::string_view bytes)
    {
        return send(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    bool send(const char *bytes) { return send(std::string_view(bytes)); }
    // Queues an online list: a list queued earlier that has not started going
    // out is dropped, and this one goes after everything queued so far. So the
    // connection never holds more than one list waiting, and the one it gets is
    // the newest.
    bool sendList(const QByteArray &bytes);
    // Every byte not yet written to the kernel: our queue, and what a closing
    // socket still holds.
    qint64 unsentBytes() const;
    // What waits to be written, for a look at the queue itself.
    const SendQueue &sendQueue() const { return m_sendQueue; }
    // Unsent bytes above the high-water mark.
    bool backedUp() const { return m_backedUp; }
    // Waits at most `msecs` for the unsent bytes to be written (used at exit).
    bool flush(int msecs);

    // Closes at once for the chat: no more reads or sends. Unsent bytes still get
    // up to kCloseDeadlineMs to leave.
    void close(EndReason reason = EndReason::Closed);
    // Closes and discards unsent bytes.
    void abort(EndReason reason = EndReason::Closed);
    // The connection failed (`code` an errno) or was cut for `reason`: report an
    // error of kind `event`.
    void fail(ErrorEvent event, int code, EndReason reason = EndReason::Failed);

    // Why and how it ended: EndReason::Open while it is open.
    Ending ending() const { return {m_endReason, m_endCode, m_limits, m_receive.limit()}; }

signals:
    void established(net::Connection *connection);
    void readable(net::Connection *connection);
    void failed(net::Connection *connection, net::ErrorEvent event, int code);
    void finished(net::Connection *connection);
    // Emitted at once when its unsent bytes pass the high-water mark, and when
    // they fall back to it or below.
    void backedUpChanged(net::Connection *connection, bool backedUp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class State { Connecting, Connected, Draining, Dead };

    void onConnected();
    void onError(QAbstractSocket::SocketError error);
    void peerClosed();
    // A connection whose peer has closed and whose last bytes have been read
    // ends.
    void finishDraining();
    void setSocketOptions();
    bool enqueue(const QByteArray &bytes, bool list);
    // Writes queued bytes to the kernel until it takes no more; then the write
    // notifier waits for room, while anything is left.
    void pump();
    // The kernel has room again: writes what waits and updates the backed-up
    // state.
    void writeQueued();
    // A write failed with `code` (an errno).
    void writeFailed(int code);
    // Hands what is still queued to the socket, which writes it before it
    // closes (bounded by the close deadline).
    void handOverQueue();
    // Discards everything not yet written.
    void dropQueue();
    void stopWriteWatch();
    void updateBackedUp();
    // Closing the descriptor resets the connection and drops what the system
    // still holds for the peer.
    void resetOnClose();
    // The kernel took bytes (or bytes start waiting now): the stall clock
    // starts afresh.
    void noteProgress();
    void checkStall();
    void setDead(EndReason reason, int code);
    void markFinished();

    QPointer<QTcpSocket> m_socket;
    std::uint64_t m_id;
    protocol::ReceiveBuffer m_receive;
    FlowLimits m_limits;
    State m_state;
    bool m_finishQueued = false;
    EndReason m_endReason = EndReason::Open;
    int m_endCode = 0;
    std::string m_peerAddress;
    quint16 m_peerPort = 0;

    SendQueue m_sendQueue;
    // Enabled only while bytes wait for room in the kernel. The socket's own
    // write notifier is never on at the same time: it is on only while the
    // socket connects (and once more after), or holds bytes to write, and the
    // socket gets bytes only once the connection is closed (handOverQueue),
    // after this one is off.
    QSocketNotifier m_writeNotifier{QSocketNotifier::Write};
    // A write found the peer gone: nothing more is written, and the close is
    // handled at the next turn, as the socket reports a peer's close.
    bool m_peerGone = false;
    // The socket's own write notifier, when it made the connection itself.
    QPointer<QSocketNotifier> m_socketWriteNotifier;
    bool m_backedUp = false;
    // While bytes wait (and the limits set a stall timeout): fires at most
    // once a stall timeout, and cuts the connection when nothing was taken
    // since m_progressAt for that long.
    QTimer m_stallTimer;
    std::chrono::steady_clock::time_point m_progressAt;
};

} // namespace net
