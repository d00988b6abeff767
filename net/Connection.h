#pragma once

// One TCP connection: its descriptor, its receive buffer, its send queue and an
// identity that is never reused during the run (descriptors are reused at once,
// so they cannot tell a new connection from a departed one).
//
// The connection owns its descriptor outright: one read notifier, one write
// notifier, and one writer (pump), which writes the send queue straight to the
// kernel with scatter-gather calls. The bytes queued to many connections stay
// one shared buffer, and what waits in the queue has not started going out. An
// online list still waiting there can be replaced by a newer one (sendList),
// while chat lines (send) keep their order and are never dropped or merged.
//
// Events are reported to the owner by signals. `failed` and `finished` are always
// queued, so they never run inside a call of send() or close(): a broadcast loop
// that sends to many connections is never re-entered by one of them failing.
// `readable` is emitted with the read notifier off, so a nested event loop in
// its handler never reads the same connection again.
//
// Reading can be paused by the owner: nothing is read meanwhile, the kernel's
// receive buffer fills, and TCP holds the peer back.
//
// Closing has one path: no more sends; what is queued is written; then the
// sending side is shut down and the peer's last bytes are read and dropped
// until it closes too or the close deadline passes; then the descriptor is
// closed. With TLS, our close_notify goes after what was queued, before the
// shutdown.
//
// TLS (net/Tls.h) lives inside the connection, on the same descriptor, the
// same notifiers and the same writer:
// - An accepted connection of a server that takes TLS is opening() until its
//   first bytes tell: 0x16 0x03 (a TLS handshake record) starts the handshake;
//   anything else is the plain protocol, and the bytes read so far are the
//   first bytes of its input, untouched. A lone first byte 0x16 waits for the
//   second. Until then it is not connected(): nothing is sent to it, since
//   nothing could be sent that would suit both. A connection that sends
//   nothing stays opening and costs nothing.
// - A client's connectTo with a context makes the handshake after the TCP
//   connect; the server's certificate's fingerprint then goes to the owner
//   (peerCertificate) before anything is sent, and the owner accepts it
//   (acceptPeer: `established` follows) or refuses it (refusePeer: the attempt
//   fails with EKEYREJECTED).
// - The handshake is bounded by the limits' handshakeTimeout from its first
//   byte (the client: from the connect); a
//   peer that stalls in it, or a handshake that fails, fails the connection
//   (EndReason::Handshake).
// - Writing: the plaintext stays in the send queue until the kernel has room;
//   then at most one record's worth is encrypted into the connection's own
//   ciphertext buffer and written by the same writer. sentBytes() and
//   deliveredBytes() count plaintext: what the kernel took, and what the
//   peer's system acknowledged, of the records that carried it. So the
//   relay's pacing and judging read a TLS reader as a plain one.
// A plain connection takes none of these steps: its writer writes the queue's
// shared buffers as they are.

#include "ReceiveBuffer.h"
#include "SendQueue.h"
#include "SocketError.h"
#include "SocketTuning.h"
#include "Tls.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QBasicTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
    UnsentCap,    // it fell further behind than the cap: the peer stopped reading
    Stalled,      // bytes waited and it took nothing for too long: the peer stopped reading
    ReceiveLimit, // too many bytes without an end of message
    Flood,        // too many malformed messages
    Handshake,    // the TLS handshake failed or took too long (code: the errno)
    PlainRefused, // a plain connection to a room that takes TLS only
    Refused,      // a TLS participant refused (code: kRefusedPassword, kRefusedHello)
    Closed,       // closed by our side (the room ends, the client closes)
};
// Why a TLS participant was refused (Ending::code of EndReason::Refused).
inline constexpr int kRefusedPassword = 1; // a wrong password, or none where one is needed
inline constexpr int kRefusedHello = 2;    // something else than our hello came first

// The figures of a room's flow of bytes: one preset for the server's
// connections and one for a client's own connection. The connection itself
// uses the read slice and the user timeout; the rest are the server's relay
// rules (server::Relay), which say there what each figure does. Tests shorten
// the durations.
struct FlowLimits {
    // How far one writer's lines may run ahead of the slowest reader that
    // reads: 32 KiB is a hundred chat lines or more, and what a reader at the
    // floor below takes in half a second, so that whatever else is said
    // reaches such a reader within about a second even during a paste, and
    // one at 1 MB/s within a few tenths.
    static constexpr qint64 kAheadBytes = 32 * 1024;
    // The slowest a reader may take what waits for it and still hold writers
    // back: a slow but honest program on a poor Wi-Fi link.
    static constexpr qint64 kFloorBytesPerSecond = 64 * 1024;
    // The window over which a lagging reader's reading is judged: one below
    // the floor over it is left behind, and writers go on without it (it still
    // gets every line, in order, when it reads). So no such reader holds a
    // writer back longer.
    static constexpr std::chrono::milliseconds kHoldLimit{2000};
    // A lagging reader that has taken nothing at all for this long has
    // stopped reading, for now: it is left behind at once. Over twice the
    // longest the kernel itself pauses a reader that reads (the 200 ms of its
    // persist timer, while the reader's window reopens).
    static constexpr std::chrono::milliseconds kStopLimit{500};
    // A reader that has fallen this far behind is cut. It is not reached by a
    // burst: a reader that reads holds the writers back long before. Only a
    // peer that has stopped holding anyone back (below the floor) falls behind,
    // and since every connection's queue shares the same buffers, this also
    // bounds what all such peers of a room hold together.
    static constexpr qint64 kMaxUnsentBytes = 16 * 1024 * 1024;
    // A reader with bytes waiting that has taken nothing at all for this long
    // has stopped reading and is cut, alone. Far longer than a program that
    // reads pauses (a busy machine, a window being dragged).
    static constexpr std::chrono::milliseconds kStallTimeout{15000};
    // Input handled per connection per turn of the event loop, so that one
    // peer's megabytes cannot hold up the writes of a whole turn: 64 KiB is a
    // few hundred chat lines, and as much as one message may hold.
    static constexpr qint64 kReadSliceBytes = 64 * 1024;

    static constexpr FlowLimits server()
    {
        return {kAheadBytes,     kFloorBytesPerSecond, kHoldLimit,     kStopLimit,
                kMaxUnsentBytes, kStallTimeout,        kReadSliceBytes};
    }
    // A client's own connection: what arrives is read at once.
    static constexpr FlowLimits client()
    {
        FlowLimits limits = server();
        limits.readSliceBytes = 0;
        return limits;
    }

    qint64 aheadBytes;
    qint64 floorBytesPerSecond;
    std::chrono::milliseconds holdLimit;
    std::chrono::milliseconds stopLimit;
    qint64 maxUnsentBytes;
    // Zero: never cut for a stall.
    std::chrono::milliseconds stallTimeout;
    // 0: read everything available at once.
    qint64 readSliceBytes;
    // The system's user timeout on the socket (see kUserTimeoutMs).
    std::chrono::milliseconds userTimeout{kUserTimeoutMs};
    // The kernel's send buffer, usually and while small (see kSendBufferBytes).
    int sendBufferBytes = kSendBufferBytes;
    int smallSendBufferBytes = kSmallSendBufferBytes;
    // How long a TLS handshake may take: a LAN makes one in milliseconds; a
    // peer that has not finished in 10 s (the client's connect time-out too)
    // has stalled.
    std::chrono::milliseconds handshakeTimeout{10000};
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
    // How long a graceful close may wait for our unsent bytes to leave and the
    // peer to close its end.
    static constexpr int kCloseDeadlineMs = 2000;
    // How often a connect's outcome is asked for where the system may not
    // tell it (see m_connectCheck): a refusal shows within this.
    static constexpr int kConnectCheckMs = 20;

    // A connected descriptor (an accepted one): the connection owns it from now on.
    // With `tls`, a server's context, its first bytes say whether it speaks
    // TLS or the plain protocol.
    Connection(int fd, std::uint64_t id, std::size_t receiveLimit, const FlowLimits &limits,
               QObject *parent = nullptr, std::shared_ptr<const TlsContext> tls = {});
    // No descriptor yet: connectTo() makes one and starts an attempt.
    Connection(std::uint64_t id, std::size_t receiveLimit, const FlowLimits &limits,
               QObject *parent = nullptr);
    ~Connection() override;

    // Starts a connection attempt to `address` (host order) and `port`;
    // `established` or `failed` (ErrorEvent::Connect) follows. With `tls`, a
    // client's context, the handshake follows the connect, then
    // peerCertificate, and `established` only once the owner accepts.
    void connectTo(quint32 address, quint16 port, std::shared_ptr<const TlsContext> tls = {});
    // The owner's verdict on the certificate told by peerCertificate. Refused,
    // the attempt fails (ErrorEvent::Connect, EKEYREJECTED) with nothing sent.
    void acceptPeer();
    void refusePeer();

    std::uint64_t id() const { return m_id; }
    // Connected and not failed or closed: the only state in which it counts as a
    // participant's connection and is sent to.
    bool connected() const { return m_state == State::Connected; }
    // An outgoing attempt that has neither succeeded nor failed yet.
    bool connecting() const { return m_state == State::Connecting; }
    // Connected at the TCP level, not yet to a participant: an accepted
    // connection whose first bytes have not said how it speaks, a TLS
    // handshake, a client waiting for its owner's verdict on the certificate.
    bool opening() const { return m_state == State::Opening; }
    // It speaks TLS (once connected, or while its handshake runs).
    bool secure() const { return m_tls != nullptr; }
    // The peer's certificate's fingerprint (net/Tls.h), once the handshake
    // is done; empty for a plain connection or a client that showed none.
    const std::string &peerFingerprint() const { return m_peerFingerprint; }
    // "TLSv1.3" and the like, once the handshake is done; empty when plain.
    std::string tlsVersion() const { return m_tls ? m_tls->version() : std::string(); }
    // Its input is still to be handled: connected, or the peer's end is gone
    // and what it sent before is still to be read (those are still the peer's
    // messages: a line said just before leaving is relayed). Once the peer's
    // end has been read, the connection ends at the next turn.
    bool receiving() const { return m_state == State::Connected || m_state == State::Draining; }

    void setLimits(const FlowLimits &limits);
    const FlowLimits &limits() const { return m_limits; }

    // The peer's address in dotted decimal; throws the getpeername socket error
    // when the peer is gone.
    std::string remoteAddress() const;
    // The peer's port while the descriptor is open, else 0.
    quint16 remotePort() const;
    // The peer's address and port as they were when the connection was made;
    // still known after it has gone (empty and 0 if it never connected).
    const std::string &peerAddress() const { return m_peerAddress; }
    quint16 peerPort() const { return m_peerPort; }
    // Our end's address and port, as they were when the connection was made.
    std::string localAddress() const { return m_localAddress; }
    quint16 localPort() const { return m_localPort; }
    // The descriptor, or -1 once it is closed.
    qintptr descriptor() const { return m_fd; }

    // Reads what is available (at most the read slice, when the limits set
    // one) and returns it.
    QByteArray receiveAll();
    protocol::ReceiveBuffer &receiveBuffer() { return m_receive; }
    // Reads as receiveAll() does, through the receive buffer, and moves every
    // message it completes into `messages`. False when the bytes pending
    // without an end of message passed the buffer's limit: the caller closes
    // the connection.
    bool receiveMessages(std::vector<protocol::Fields> &messages);
    // Bytes that have arrived and not been read yet.
    bool hasPendingInput() const;
    // While paused, nothing is read and `readable` is not emitted.
    void setReadPaused(bool paused);
    bool readPaused() const { return m_readPaused; }

    // Queues all of `bytes` for sending, after everything queued before; nothing
    // is dropped. Returns false and does nothing when not connected.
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
    // Where in its room's stream of chat lines the first lines queued to this
    // connection began; -1 while none have been. Kept by the room's relay.
    qint64 streamStart() const { return m_streamStart; }
    void setStreamStart(qint64 offset) { m_streamStart = offset; }
    // Every byte not yet written to the kernel (with TLS, plaintext whose
    // record is not all with the kernel yet).
    qint64 unsentBytes() const
    {
        return m_tls ? m_sendQueue.unsentBytes() + (m_plainEncrypted - m_sentBytes)
                     : m_sendQueue.unsentBytes();
    }
    // Every byte written to the kernel since the connection was made: how far
    // the peer has read, give or take what the kernel holds.
    qint64 sentBytes() const { return m_sentBytes; }
    // Bytes the peer's system has acknowledged: what it took into its receive
    // buffer, so, once that is full, what the peer has read. Unlike
    // sentBytes(), it does not wait for our own send buffer to drain before it
    // moves. Costs a system call; sentBytes() where the system does not tell.
    qint64 deliveredBytes() const;
    // What waits to be written, for a look at the queue itself.
    const SendQueue &sendQueue() const { return m_sendQueue; }
    // The kernel's send buffer: the limits' small one while `small`.
    void setSmallSendBuffer(bool small);
    // Waits at most `msecs` for the unsent bytes to be written (used at exit).
    bool flush(int msecs);

    // Ends the connection for the chat: no more reads or sends. Then the close
    // path above, bounded by kCloseDeadlineMs.
    void close(EndReason reason = EndReason::Closed);
    // Closes the descriptor at once and discards unsent bytes.
    void abort(EndReason reason = EndReason::Closed);
    // The connection failed (`code` an errno) or was cut for `reason`: report an
    // error of kind `event`. A peer cut for not reading is reset, so that it
    // hears of it at once.
    void fail(ErrorEvent event, int code, EndReason reason = EndReason::Failed);
    // As close(), with `code` told in the ending (EndReason::Refused).
    void close(EndReason reason, int code);
    // The owner is done with it: it deletes itself once its close has finished
    // (at once when it has).
    void release();

    // Why and how it ended: EndReason::Open while it is open.
    Ending ending() const { return {m_endReason, m_endCode, m_limits, m_receive.limit()}; }

signals:
    void established(net::Connection *connection);
    // A client's TLS handshake is done: `fingerprint` is the server's
    // certificate's. The owner answers with acceptPeer() or refusePeer(), now
    // or later (nothing is sent meanwhile; the peer's bytes wait).
    void peerCertificate(net::Connection *connection, const std::string &fingerprint);
    void readable(net::Connection *connection);
    void failed(net::Connection *connection, net::ErrorEvent event, int code);
    void finished(net::Connection *connection);

protected:
    // The handshake's deadline: a TLS peer that stalls mid-handshake is dropped.
    void timerEvent(QTimerEvent *event) override;

private:
    enum class State { Connecting, Opening, Connected, Draining, Closing, Dead };
    // While opening: which step it waits in.
    enum class Opening { Sniffing, Handshake, Verdict };

    void init();
    void becomeConnected();
    // Opening: the first bytes, the handshake's bytes.
    void openingRead();
    // Starts the session of m_tlsContext (null on failure, which fails the
    // connection) and the handshake's deadline.
    void startTls();
    void handshakeStep();
    // The first bytes said plain: the connection is connected, and the bytes
    // read so far (m_sniffed) are its first input.
    void becomePlain();
    void becomeSecure();
    // Moves what the session has to write into the ciphertext buffer.
    void takeCipher();
    bool cipherPending() const { return m_cipherOffset < m_cipherOut.size(); }
    // Anything still to go to the kernel: plaintext queued or ciphertext.
    bool hasUnsent() const { return !m_sendQueue.empty() || cipherPending(); }
    // The writer's TLS part: ciphertext first, then the next record's worth
    // of the queue, encrypted. 0 or an errno, as writeToKernel.
    int writeSecure();
    // Reads the peer's ciphertext into the session and hands the plaintext
    // on, as readInto does for plain bytes.
    // Reads from the kernel at most `limit` bytes, handing each part to
    // `take` until it returns false; notes the peer's end, or sets `failure`
    // to the errno of a read that failed.
    void receiveFromKernel(qint64 limit, const std::function<bool(std::string_view)> &take,
                           int &failure);
    void readSecure(qint64 limit, const std::function<void(std::string_view)> &take,
                    int &failure);
    void onReadReady();
    void onWriteReady();
    // Reads at most `limit` bytes (0: no slice, a few MiB at most), handing each part
    // to `take` as it comes; notes the peer's end.
    void readInto(qint64 limit, const std::function<void(std::string_view)> &take);
    // The peer's end is gone: no more sends; what it sent is still read.
    void peerGone();
    // A connection whose peer has gone and whose last bytes have been read
    // ends.
    void finishDraining();
    bool enqueue(const QByteArray &bytes, bool list);
    // The one writer: writes queued bytes to the kernel until it takes no
    // more; then the write notifier waits for room, while anything is left.
    void pump();
    // Hands the kernel what it takes of the queue now; 0, or the errno of a
    // write that failed.
    int writeToKernel();
    void writeFailed(int code);
    void updateNotifiers();
    void applySendBuffer();
    // The end of the close path: the descriptor is closed.
    void closeDescriptor();
    void setEnded(EndReason reason, int code);
    void markFinished();

    int m_fd = -1;
    qint64 m_streamStart = -1;
    std::uint64_t m_id;
    protocol::ReceiveBuffer m_receive;
    FlowLimits m_limits;
    State m_state;
    bool m_finishQueued = false;
    bool m_released = false;
    bool m_readPaused = false;
    // Inside the `readable` handler: the read notifier stays off.
    bool m_inReadable = false;
    // The peer's end has been read (or reset): nothing more comes.
    bool m_inputEnded = false;
    // Our sending side is shut down (on the close path).
    bool m_shutDown = false;
    bool m_smallSendBuffer = false;
    EndReason m_endReason = EndReason::Open;
    int m_endCode = 0;
    std::string m_peerAddress;
    quint16 m_peerPort = 0;
    std::string m_localAddress;
    quint16 m_localPort = 0;

    SendQueue m_sendQueue;
    qint64 m_sentBytes = 0;

    // TLS (null for a plain connection), and for a server's accepted
    // connection the context it may take up.
    std::shared_ptr<const TlsContext> m_tlsContext;
    std::unique_ptr<TlsSession> m_tls;
    Opening m_opening = Opening::Sniffing;
    // The first bytes read while sniffing.
    std::string m_sniffed;
    std::string m_peerFingerprint;
    // A timer id of the connection's own, not a QTimer: every plain
    // connection of a large room would carry one for nothing.
    QBasicTimer m_handshakeDeadline;
    // While connecting where the system may not tell how it ended
    // (connectMayGoUntold): the outcome is asked every few milliseconds too.
    QBasicTimer m_connectCheck;
    // Ciphertext waiting for the kernel, from m_cipherOffset on.
    QByteArray m_cipherOut;
    qsizetype m_cipherOffset = 0;
    // Our close_notify is in the ciphertext.
    bool m_closeNotified = false;
    // Ciphertext bytes produced and written to the kernel since the start,
    // plaintext bytes encrypted.
    qint64 m_cipherProduced = 0;
    qint64 m_cipherSent = 0;
    qint64 m_plainEncrypted = 0;
    // Where each batch of records ends in the ciphertext stream, and where its
    // plaintext ends: what maps what the kernel took and the peer's system
    // acknowledged back to plaintext. Dropped once acknowledged.
    struct RecordMark {
        qint64 cipherEnd;
        qint64 plainEnd;
    };
    // Made with the TLS session: a plain connection has none.
    mutable std::unique_ptr<std::deque<RecordMark>> m_marks;
    // Of m_marks, how many from the front are all with the kernel.
    mutable std::size_t m_marksSent = 0;
    mutable qint64 m_plainDelivered = 0;
    QSocketNotifier m_readNotifier{QSocketNotifier::Read};
    QSocketNotifier m_writeNotifier{QSocketNotifier::Write};
    QTimer m_closeDeadline;
};

} // namespace net
