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
    if (inputPaused() || readSlice(connection)) {
        m_waiting.emplace_back(connection);
        m_waitingIds.insert(connection->id());
        if (!inputPaused())
            m_readTimer.start();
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
    for (std::size_t i = 0; i < turn.size(); ++i) {
        Connection *connection = turn[i];
        if (!connection)
            continue;
        if (inputPaused()) {
            // The rest keep their place, ahead of any that asked meanwhile.
            std::vector<QPointer<Connection>> rest;
            for (std::size_t j = i; j < turn.size(); ++j)
                if (turn[j] && m_waitingIds.insert(turn[j]->id()).second)
                    rest.push_back(turn[j]);
            m_waiting.insert(m_waiting.begin(), rest.begin(), rest.end());
            return;
        }
        if (readSlice(connection) && turn[i] && m_waitingIds.insert(turn[i]->id()).second)
            m_waiting.push_back(turn[i]);
    }
    if (!m_waiting.empty() && !inputPaused())
        m_readTimer.start();
}

void TServerSocket::onBackedUp(bool backedUp)
{
    m_backedUp += backedUp ? 1 : -1;
    if (m_backedUp == 0 && !m_waiting.empty())
        m_readTimer.start();
}

} // namespace net
