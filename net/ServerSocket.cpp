#include "ServerSocket.h"

#include "Protocol.h"

#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {
// Pause before accepting again after the process ran out of descriptors.
constexpr int kAcceptRetryMs = 100;
// How soon writers held back for a room that is behind are looked at again
// while it stays behind: the moment it is no longer behind they are read at
// once, this is only for a room that catches up with a writer's lines while
// still behind on others'.
constexpr int kPacedRetryMs = 2;

[[noreturn]] void raise(int code, const char *api, int fd)
{
    if (fd >= 0)
        ::close(fd);
    throw SocketFailure(code, api);
}
} // namespace

TServerSocket::TServerSocket(QObject *parent) : QObject(parent)
{
    m_readTimer.setSingleShot(true);
    m_readTimer.setInterval(0);
    connect(&m_readTimer, &QTimer::timeout, this, &TServerSocket::readTurn);
    connect(&m_server, &QTcpServer::newConnection, this, &TServerSocket::acceptPending);
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        protocol::guarded(m_report, [error] {
            throw protocol::ChatError(protocol::asynchronousSocketErrorText(errnoFor(error)));
        });
        QTimer::singleShot(kAcceptRetryMs, &m_server, [this] { m_server.resumeAccepting(); });
    });
}

TServerSocket::~TServerSocket() { closeAll(false); }

void TServerSocket::Open()
{
    if (Active())
        return;
    // Bind and listen by hand so that a failure names the call that failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        raise(errno, "socket", -1);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<quint16>(Port & 0xFFFF));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        raise(errno, "bind", fd);
    if (::listen(fd, kBacklog) != 0)
        raise(errno, "listen", fd);
    if (!m_server.setSocketDescriptor(fd))
        raise(errnoFor(m_server.serverError()), "listen", fd);
    m_server.setMaxPendingConnections(kBacklog);
}

void TServerSocket::stopListening() { m_server.close(); }

void TServerSocket::Close() { closeAll(true); }

void TServerSocket::closeAll(bool tell)
{
    m_server.close();
    m_readTimer.stop();
    m_waiting.clear();
    m_waitingIds.clear();
    m_backedUp = 0;
    m_lastLineEnd.clear();
    const std::vector<Connection *> connections = std::exchange(m_connections, {});
    for (Connection *connection : connections) {
        connection->disconnect(this);
        connection->abort(EndReason::Closed);
        if (tell)
            emit connectionEnded(connection->id(), connection->peerAddress(),
                                 connection->peerPort(), connection->ending());
        connection->deleteLater();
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
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new Connection(socket, m_nextId++,
                                          protocol::ReceiveBuffer::kDefaultLimit, m_limits, this);
        m_connections.push_back(connection);

        connect(connection, &Connection::readable, this, &TServerSocket::onReadable);
        connect(connection, &Connection::backedUpChanged, this,
                [this](Connection *, bool backedUp) { onBackedUp(backedUp); });
        connect(connection, &Connection::failed, this,
                [this](Connection *c, ErrorEvent event, int code) {
                    protocol::guarded(m_report, [&] {
                        int errorCode = code;
                        if (OnClientError)
                            OnClientError(this, c, event, errorCode);
                        if (errorCode != 0)
                            throw protocol::ChatError(socketErrorText(errorCode, "send/recv"));
                    });
                    c->abort();
                });
        connect(connection, &Connection::finished, this, &TServerSocket::dispose);
        // A socket that failed or closed on its own is already done.
        if (socket->state() != QAbstractSocket::ConnectedState)
            connection->abort();
    }
}

void TServerSocket::dispose(Connection *connection)
{
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it == m_connections.end())
        return;
    m_connections.erase(it);
    m_lastLineEnd.erase(connection->id());
    connection->disconnect(this);
    connection->deleteLater();
    emit connectionEnded(connection->id(), connection->peerAddress(), connection->peerPort(),
                         connection->ending());
}

void TServerSocket::onReadable(Connection *connection)
{
    // Already waiting for a later turn: it gets its next slice there.
    if (m_waitingIds.count(connection->id()))
        return;
    // While the room is behind the turn decides, with one look at the room
    // for all the writers that wait.
    if (roomBehind() || readSlice(connection)) {
        m_waiting.emplace_back(connection);
        m_waitingIds.insert(connection->id());
        if (!m_readTimer.isActive())
            m_readTimer.start(0);
    }
}

bool TServerSocket::readSlice(Connection *connection)
{
    const QPointer<Connection> alive(connection);
    protocol::guarded(m_report, [&] {
        if (OnClientRead)
            OnClientRead(this, connection);
        else
            connection->receiveAll();
    });
    return alive && alive->hasPendingInput();
}

void TServerSocket::readTurn()
{
    std::vector<QPointer<Connection>> turn = std::exchange(m_waiting, {});
    m_waitingIds.clear();
    const bool behind = roomBehind();
    const qint64 majority = behind ? majorityPosition() : 0;
    bool readAny = false;
    for (const QPointer<Connection> &connection : turn) {
        if (!connection)
            continue;
        if (behind && lastLineEnd(*connection) > majority) {
            // Keeps its place, ahead of any that ask meanwhile.
            if (m_waitingIds.insert(connection->id()).second)
                m_waiting.push_back(connection);
            continue;
        }
        readAny = true;
        if (readSlice(connection) && connection && m_waitingIds.insert(connection->id()).second)
            m_waiting.push_back(connection);
    }
    if (!m_waiting.empty())
        m_readTimer.start(readAny ? 0 : kPacedRetryMs);
}

void TServerSocket::onBackedUp(bool backedUp)
{
    m_backedUp += backedUp ? 1 : -1;
    // The room caught up: the writers held back for it are read at once.
    if (!backedUp && !m_waiting.empty() && !roomBehind())
        m_readTimer.start(0);
}

bool TServerSocket::roomBehind() const
{
    return m_backedUp > 0 && 2 * static_cast<std::size_t>(m_backedUp) > m_connections.size();
}

void TServerSocket::relayed(qint64 bytes, const std::vector<LineEnd> &writers)
{
    for (const LineEnd &line : writers)
        m_lastLineEnd[line.writer] = m_relayed + line.end;
    m_relayed += bytes;
}

qint64 TServerSocket::lastLineEnd(const Connection &connection) const
{
    const auto it = m_lastLineEnd.find(connection.id());
    return it == m_lastLineEnd.end() ? 0 : it->second;
}

qint64 TServerSocket::majorityPosition() const
{
    // Every connection has been queued every line relayed since it came, so
    // what it has not taken is the end of the relay: it has taken everything
    // up to m_relayed less its unsent bytes (lists counted too, which only
    // puts it further back).
    m_positions.clear();
    for (const Connection *connection : m_connections)
        if (connection->connected())
            m_positions.push_back(m_relayed - connection->unsentBytes());
    if (m_positions.empty())
        return m_relayed;
    // Ascending, the one at n / 2: more than half the connections are at it or
    // before it only when it is behind, and half or more have taken it.
    const auto middle = m_positions.begin() + static_cast<std::ptrdiff_t>(m_positions.size() / 2);
    std::nth_element(m_positions.begin(), middle, m_positions.end());
    return *middle;
}

bool TServerSocket::paced(const Connection &connection) const
{
    return roomBehind() && lastLineEnd(connection) > majorityPosition();
}

} // namespace net
