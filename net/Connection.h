#pragma once

// One TCP connection: its socket, its receive buffer and an identity that is never
// reused during the run (socket descriptors are reused at once, so they cannot
// tell a new connection from a departed one).
//
// Events are reported to the owner by signals. `failed` and `finished` are always
// queued, so they never run inside a call of send() or close(): a broadcast loop
// that sends to many connections is never re-entered by one of them failing.

#include "ReceiveBuffer.h"
#include "SocketError.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class Connection : public QObject {
    Q_OBJECT

public:
    // A peer that lets this much of our output pile up is not reading. 1 MiB is
    // about sixteen online lists of a thousand participants, or ten thousand chat
    // lines: far more than a reading peer ever falls behind on a LAN, and small
    // enough that a thousand stalled peers cannot take a gigabyte.
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // How long a graceful close may wait for our unsent bytes to leave.
    static constexpr int kCloseDeadlineMs = 2000;

    Connection(QTcpSocket *socket, std::uint64_t id, std::size_t receiveLimit,
               QObject *parent = nullptr);
    ~Connection() override;

    std::uint64_t id() const { return m_id; }
    // Connected and not failed or closed: the only state in which it counts as a
    // participant's connection and is sent to.
    bool connected() const { return m_state == State::Connected; }
    // An outgoing attempt that has neither succeeded nor failed yet.
    bool connecting() const { return m_state == State::Connecting; }

    // The peer's address in dotted decimal; throws the getpeername socket error
    // when the peer is gone.
    std::string remoteAddress() const;
    quint16 remotePort() const;
    std::string localAddress() const;
    quint16 localPort() const;

    QByteArray receiveAll();
    protocol::ReceiveBuffer &receiveBuffer() { return m_receive; }
    // Reads all that is available through the receive buffer and moves every
    // message it completes into `messages`. False when the bytes pending without
    // an end of message passed the buffer's limit: the caller closes the
    // connection.
    bool receiveMessages(std::vector<protocol::Fields> &messages);

    // Queues all of `bytes` for sending; nothing is dropped. Returns false and
    // does nothing when not connected. Past kMaxUnsentBytes the connection fails
    // with a send error and is cut.
    bool send(const QByteArray &bytes);
    bool send(std::string_view bytes)
    {
        return send(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    bool send(const char *bytes) { return send(std::string_view(bytes)); }
    qint64 unsentBytes() const;
    // Waits at most `msecs` for the unsent bytes to be written (used at exit).
    bool flush(int msecs);

    // Closes at once for the chat: no more reads or sends. Unsent bytes still get
    // up to kCloseDeadlineMs to leave.
    void close();
    // Closes and discards unsent bytes.
    void abort();
    // The receive side failed or passed its limit: report a receive error.
    void fail(ErrorEvent event, int code);

signals:
    void established(net::Connection *connection);
    void readable(net::Connection *connection);
    void failed(net::Connection *connection, net::ErrorEvent event, int code);
    void finished(net::Connection *connection);
    // Emitted at once (not queued) when it stops counting as connected.
    void deactivated(net::Connection *connection);

private:
    enum class State { Connecting, Connected, Dead };

    void onError(QAbstractSocket::SocketError error);
    void sendWithoutDelay();
    void setDead();
    void markFinished();

    QPointer<QTcpSocket> m_socket;
    std::uint64_t m_id;
    protocol::ReceiveBuffer m_receive;
    State m_state;
    bool m_finishQueued = false;
};

} // namespace net
