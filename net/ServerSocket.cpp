#include "ServerSocket.h"

#include "Protocol.h"

#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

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
    connect(&m_server, &QTcpServer::newConnection, this, &TServerSocket::acceptPending);
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        protocol::guarded(m_report, [error] {
            throw protocol::ChatError(protocol::asynchronousSocketErrorText(errnoFor(error)));
        });
        QTimer::singleShot(kAcceptRetryMs, &m_server, [this] { m_server.resumeAccepting(); });
    });
}

TServerSocket::~TServerSocket() { Close(); }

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

void TServerSocket::Close()
{
    m_server.close();
    const std::vector<Connection *> connections = std::exchange(m_connections, {});
    for (Connection *connection : connections) {
        connection->disconnect(this);
        connection->abort();
        connection->deleteLater();
    }
    ++m_generation;
}

Connection *TServerSocket::Connections(int index) const
{
    if (index < 0 || index >= ActiveConnections())
        throw protocol::ChatError(protocol::indexOutOfBoundsText(index));
    return m_connections[static_cast<std::size_t>(index)];
}

void TServerSocket::acceptPending()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection =
            new Connection(socket, m_nextId++, protocol::ReceiveBuffer::kDefaultLimit, this);
        m_connections.push_back(connection);
        ++m_generation;

        connect(connection, &Connection::readable, this, [this](Connection *c) {
            protocol::guarded(m_report, [&] {
                if (OnClientRead)
                    OnClientRead(this, c);
            });
        });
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
        connect(connection, &Connection::deactivated, this, [this] { ++m_generation; });
        // A socket that failed or closed on its own is already done.
        if (socket->state() != QAbstractSocket::ConnectedState)
            connection->abort();
    }
}

void TServerSocket::dispose(Connection *connection)
{
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it != m_connections.end()) {
        m_connections.erase(it);
        ++m_generation;
    }
    connection->disconnect(this);
    connection->deleteLater();
}

} // namespace net
