#pragma once

// The chat server's listening socket and its list of connections, non-blocking
// and event driven on the one thread that owns them.
//
// - Open() listens on Port (only its low 16 bits count) on every local IPv4
//   interface, or throws "Windows socket error: ... on API 'bind'/'listen'" and
//   stays inactive.
// - Connections are listed in accept order. A closed connection stops counting
//   as connected at once and leaves the list at the next turn of the event loop.
// - OnClientRead fires when a connection has bytes (without it, they are read
//   and dropped); OnClientError when one fails, with an in-out code. Afterwards
//   the failed connection is closed and disposed. A code the handler leaves
//   non-zero is raised as a socket error.
// - A peer's orderly close disposes of its connection without an event.
// - However a connection ends, it goes through one exit: connectionEnded, with
//   its id, its peer's address and port and how it ended (net::Ending).
// Every handler runs inside protocol::guarded with the error report set here.
//
// The flow of bytes: OnClientRead is called with at most one slice of a
// connection's input per turn of the event loop (what is left waits for the next
// turn, so the writes of a turn go out between slices). The owner may hold a
// connection's input back with a read gate: the socket knows nothing of why.

#include "Connection.h"
#include "ErrorReport.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

// Each participant is a descriptor: a room of a thousand must not stop at the
// usual soft limit of 1024 when the hard limit allows more. Raises the
// process's soft limit to its hard limit.
void raiseDescriptorLimit();

// Thread: lives on the thread of the Room that owns it (the server thread in
// host mode, the main thread in lanchat-server and the tests) and is called
// only there.
class TServerSocket : public QObject {
    Q_OBJECT

public:
    // Connections that may wait in the kernel for accept(). A room joining at
    // once (everybody's program started after a break) must not cost each
    // joiner past the backlog a one-second SYN retry; with 128 the last of a
    // thousand joined after more than a second. Ten thousand connecting within
    // a tenth of a second outrun any accept loop, so this asks for as many as
    // the kernel allows: it caps the figure at net.core.somaxconn (4096 on
    // Linux since 5.4; raise it for rooms of more than a few thousand).
    static constexpr int kBacklog = 65535;

    explicit TServerSocket(QObject *parent = nullptr);
    ~TServerSocket() override;

    int Port = 0;

    void Open();
    // Closes the listener only: no new connections, the open ones stay.
    void stopListening();
    // Closes the listener and drops every connection at once; each is announced
    // by connectionEnded, with no other event.
    void Close();
    bool Active() const { return m_listenFd >= 0; }
    // The port actually listened on (differs from Port when Port is 0).
    quint16 listeningPort() const { return Active() ? m_listeningPort : 0; }

    // TLS for the connections accepted from now on: each one's first bytes
    // say whether it speaks TLS or the plain protocol (net/Connection.h).
    // Null (the default): every connection is plain, as it comes.
    void setTls(std::shared_ptr<const TlsContext> context) { m_tls = std::move(context); }
    const std::shared_ptr<const TlsContext> &tls() const { return m_tls; }

    // Applies to every connection, present and future; FlowLimits::server()
    // until set.
    void setLimits(const FlowLimits &limits);
    const FlowLimits &limits() const { return m_limits; }

    // Whether a connection's input may be read now; unset, every
    // connection's is. A connection the gate holds back is not read (its peer
    // is slowed down by TCP) until gateChanged() finds the gate open for it.
    std::function<bool(const Connection &)> ReadGate;
    // The gate may let through connections it held back: each is asked again,
    // in the order they were held.
    void gateChanged();
    // Connections whose input the gate holds back at the moment.
    std::size_t heldCount() const { return m_held.size(); }

    int ActiveConnections() const { return static_cast<int>(m_connections.size()); }
    Connection *Connections(int index) const;
    // Some connection that still counts as connected has bytes not yet written
    // to the kernel: what a bounded close waits for.
    bool anyUnsent() const;

    void setErrorReport(protocol::ErrorReport *report) { m_report = report; }

    // A connection has just been accepted (its owner may turn it away).
    std::function<void(TServerSocket *, Connection *)> OnClientConnect;
    std::function<void(TServerSocket *, Connection *)> OnClientRead;
    std::function<void(TServerSocket *, Connection *, ErrorEvent, int &)> OnClientError;

signals:
    // A connection has gone and left the list; `ending` says why, for a log to
    // word.
    void connectionEnded(std::uint64_t id, const std::string &address, quint16 port,
                         const net::Ending &ending);

private:
    void acceptPending();
    void dispose(Connection *connection);
    void closeAll(bool tell);
    void onReadable(Connection *connection);
    void readSlice(Connection *connection);

    int m_listenFd = -1;
    quint16 m_listeningPort = 0;
    QSocketNotifier m_acceptNotifier{QSocketNotifier::Read};
    QTimer m_acceptRetry;
    std::vector<Connection *> m_connections;
    std::uint64_t m_nextId = 1;
    protocol::ErrorReport *m_report = nullptr;
    FlowLimits m_limits = FlowLimits::server();
    std::shared_ptr<const TlsContext> m_tls;
    // Held back by the gate, in the order they were held.
    std::vector<QPointer<Connection>> m_held;
};

} // namespace net
