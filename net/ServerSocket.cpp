/*
 * Accepts connections on one listening descriptor and keeps them listed until they end. The accept
 * notifier drives acceptPending, which wires each new connection's signals back here: readable
 * input passes the gate and then goes to the owner's handler, a failure is reported and then
 * aborted, and a finish leads to dispose. Held connections wait in a second list until gateChanged
 * asks the gate again. Closing the whole socket bypasses dispose and does the same announcing and
 * releasing itself.
 */
#include "ServerSocket.h"

#include "Protocol.h"
#include "SocketCalls.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace net {

namespace {
// Pause before accepting again after the process ran out of descriptors.
constexpr int kAcceptRetryMs = 100;

// The code arrives by value, so it is already read when closeSocket runs and closing cannot
// replace it. An fd of -1 means there is nothing to close.
[[noreturn]] void raise(int code, const char *api, int fd)
{
    if (fd >= 0)
        closeSocket(fd);
    throw SocketFailure(code, api);
}
} // namespace

TServerSocket::TServerSocket(QObject *parent) : QObject(parent)
{
    m_acceptNotifier.setEnabled(false);
    connect(&m_acceptNotifier, &QSocketNotifier::activated, this, &TServerSocket::acceptPending);
    m_acceptRetry.setSingleShot(true);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (Active())
            m_acceptNotifier.setEnabled(true);
    });
}

// Nothing is announced from the destructor, so no receiver is called with a socket that is being
// destroyed.
TServerSocket::~TServerSocket() { closeAll(false); }

void TServerSocket::Open()
{
    if (Active())
        return;
    // Bind and listen by hand so that a failure names the call that failed.
    const char *api = "socket";
    const int fd = openListener(static_cast<quint16>(Port & 0xFFFF), kBacklog, api);
    if (fd < 0)
        raise(socketError(), api, -1);
    quint32 address = 0;
    quint16 port = 0;
    // Asks the system for the port, since with Port 0 it picks a free one.
    if (!localAddressOf(fd, address, port))
        raise(socketError(), "getsockname", fd);
    // Members are set only after every call has succeeded, so a throw above leaves Active() false.
    m_listenFd = fd;
    m_listeningPort = port;
    m_acceptNotifier.setSocket(fd);
    m_acceptNotifier.setEnabled(true);
}

void TServerSocket::stopListening()
{
    m_acceptRetry.stop();
    // The notifier is switched off before the descriptor closes, so that it never watches a closed
    // one, or a reused number.
    m_acceptNotifier.setEnabled(false);
    if (m_listenFd >= 0)
        closeSocket(m_listenFd);
    m_listenFd = -1;
}

void TServerSocket::Close() { closeAll(true); }

void TServerSocket::closeAll(bool tell)
{
    stopListening();
    m_held.clear();
    // The list is emptied before anything is announced: a handler of connectionEnded already sees
    // no connections, and nothing it does to the list can disturb this loop.
    const std::vector<Connection *> connections = std::exchange(m_connections, {});
    for (Connection *connection : connections) {
        // Cut off first, so that a signal raised by the abort is not handled here a second time.
        connection->disconnect(this);
        connection->abort(EndReason::Closed);
        if (tell)
            emit connectionEnded(connection->id(), connection->peerAddress(),
                                 connection->peerPort(), connection->ending());
        connection->release();
    }
}

void TServerSocket::setLimits(const FlowLimits &limits)
{
    m_limits = limits;
    for (Connection *connection : m_connections)
        connection->setLimits(limits);
}

Connection *TServerSocket::Connections(int index) const
{
    if (index < 0 || index >= ActiveConnections())
        throw protocol::ChatError(protocol::indexOutOfBoundsText(index));
    return m_connections[static_cast<std::size_t>(index)];
}

bool TServerSocket::anyUnsent() const
{
    return std::any_of(m_connections.begin(), m_connections.end(),
                       [](const Connection *c) { return c->connected() && c->unsentBytes() > 0; });
}

void TServerSocket::acceptPending()
{
    // Takes everything waiting in one go. The descriptor is checked on every pass because
    // OnClientConnect may close the listener, which sets it to -1.
    while (m_listenFd >= 0) {
        const int fd = acceptConnection(m_listenFd);
        if (fd < 0) {
            const int code = socketError();
            // An interrupted call or a peer that gave up while waiting says nothing about the next
            // one in line, so go straight on.
            if (code == EINTR || code == ECONNABORTED)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                return;
            // Out of descriptors (or another failure that a retry may mend):
            // told once, and accepting resumes after a pause instead of
            // spinning on a listener that stays readable.
            protocol::guarded(m_report, [code] {
                throw protocol::ChatError(protocol::asynchronousSocketErrorText(code));
            });
            m_acceptNotifier.setEnabled(false);
            m_acceptRetry.start(kAcceptRetryMs);
            return;
        }
        // Ids count up from 1 and are not restarted by Close, so an id names one connection for
        // the life of this socket. The limits and TLS context are those set at this moment;
        // setLimits also reaches connections already listed, setTls does not.
        auto *connection = new Connection(fd, m_nextId++, protocol::ReceiveBuffer::kDefaultLimit,
                                          m_limits, this, m_tls);
        m_connections.push_back(connection);

        connect(connection, &Connection::readable, this, &TServerSocket::onReadable);
        connect(connection, &Connection::failed, this,
                [this](Connection *c, ErrorEvent event, int code) {
                    protocol::guarded(m_report, [&] {
                        // The handler gets a copy it may change: setting it to 0 stops the throw
                        // below, while without a handler the original code is raised.
                        int errorCode = code;
                        if (OnClientError)
                            OnClientError(this, c, event, errorCode);
                        if (errorCode != 0)
                            throw protocol::ChatError(socketErrorText(errorCode, "send/recv"));
                    });
                    // Stands outside the guarded call because the throw above leaves that lambda
                    // early, and the connection must be aborted either way.
                    c->abort();
                });
        connect(connection, &Connection::finished, this, &TServerSocket::dispose);
        // Called last, when the connection is listed and its signals are wired, so a handler can
        // already find it or turn it away.
        if (OnClientConnect)
            protocol::guarded(m_report, [&] { OnClientConnect(this, connection); });
    }
}

void TServerSocket::dispose(Connection *connection)
{
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    // A connection no longer listed has already been dealt with, so its end is announced only
    // once.
    if (it == m_connections.end())
        return;
    // Removed before the signal, so receivers see the list without it; released after, since the
    // signal's arguments are read from it.
    m_connections.erase(it);
    connection->disconnect(this);
    emit connectionEnded(connection->id(), connection->peerAddress(), connection->peerPort(),
                         connection->ending());
    // It goes once its close has finished.
    connection->release();
}

void TServerSocket::onReadable(Connection *connection)
{
    if (ReadGate && !ReadGate(*connection)) {
        // Pausing keeps the unread bytes from raising readable again and adding the connection to
        // the held list twice.
        connection->setReadPaused(true);
        m_held.emplace_back(connection);
        return;
    }
    readSlice(connection);
}

void TServerSocket::readSlice(Connection *connection)
{
    protocol::guarded(m_report, [&] {
        if (OnClientRead)
            OnClientRead(this, connection);
        else
            connection->receiveAll();
    });
}

void TServerSocket::gateChanged()
{
    // Taken out whole, so that those still refused can be added to a fresh list during the loop.
    // Order is kept: of three held, with the gate open for the second only, the first and third
    // remain.
    std::vector<QPointer<Connection>> held = std::exchange(m_held, {});
    for (std::size_t i = 0; i < held.size(); ++i) {
        Connection *connection = held[i];
        // The pointer is null if the connection was deleted while held. Such entries, and those no
        // longer receiving, drop out of the list here.
        if (!connection || !connection->receiving())
            continue;
        if (ReadGate && !ReadGate(*connection)) {
            m_held.push_back(held[i]);
            continue;
        }
        // Read at the next turn, by its own notifier.
        connection->setReadPaused(false);
    }
}

} // namespace net
