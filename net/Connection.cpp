#include "Connection.h"

#include "Protocol.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

Connection::Connection(QTcpSocket *socket, std::uint64_t id, std::size_t receiveLimit,
                       QObject *parent)
    : QObject(parent), m_socket(socket), m_id(id), m_receive(receiveLimit),
      m_state(socket->state() == QAbstractSocket::ConnectedState ? State::Connected
                                                                 : State::Connecting)
{
    socket->setParent(this);
    if (m_state == State::Connected)
        sendWithoutDelay();
    connect(socket, &QTcpSocket::connected, this, [this] {
        if (m_state != State::Connecting)
            return;
        m_state = State::Connected;
        sendWithoutDelay();
        emit established(this);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (m_state == State::Connected)
            emit readable(this);
        else if (m_socket)
            m_socket->readAll();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, &Connection::onError);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        setDead();
        markFinished();
    });
}

void Connection::sendWithoutDelay()
{
    // Every message is small and goes out as soon as it is made. With Nagle's
    // algorithm a second message to a peer (the line after a list, the next
    // speaker's line) would wait for the peer's delayed acknowledgement of the
    // first: 40 ms on Linux, 200 ms on Windows. Only takes effect once connected.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

Connection::~Connection()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ClosingState && m_socket->bytesToWrite() > 0) {
        // Let the last bytes (a leave, a final list) go out on their own, bounded.
        QTcpSocket *socket = m_socket;
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kCloseDeadlineMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

namespace {
[[noreturn]] void peerGone(int code)
{
    throw protocol::ChatError(socketErrorText(code, "getpeername"));
}
} // namespace

std::string Connection::remoteAddress() const
{
    if (!m_socket || m_state != State::Connected)
        peerGone(ENOTCONN);
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        peerGone(ENOTCONN);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        peerGone(errno);
    if (peer.sin_family != AF_INET)
        peerGone(EAFNOSUPPORT);
    return formatIPv4(ntohl(peer.sin_addr.s_addr));
}

quint16 Connection::remotePort() const { return m_socket ? m_socket->peerPort() : 0; }

std::string Connection::localAddress() const
{
    return m_socket ? formatIPv4(m_socket->localAddress().toIPv4Address()) : std::string();
}

quint16 Connection::localPort() const { return m_socket ? m_socket->localPort() : 0; }

QByteArray Connection::receiveAll()
{
    if (!m_socket || m_state != State::Connected)
        return {};
    return m_socket->readAll();
}

bool Connection::receiveMessages(std::vector<protocol::Fields> &messages)
{
    const QByteArray bytes = receiveAll();
    return m_receive.append(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), messages);
}

bool Connection::send(const QByteArray &bytes)
{
    if (!m_socket || m_state != State::Connected)
        return false;
    if (m_socket->bytesToWrite() + bytes.size() > kMaxUnsentBytes) {
        fail(ErrorEvent::Send, ENOBUFS);
        return false;
    }
    if (m_socket->write(bytes) != bytes.size()) {
        fail(ErrorEvent::Send, errnoFor(m_socket->error()));
        return false;
    }
    return true;
}

qint64 Connection::unsentBytes() const { return m_socket ? m_socket->bytesToWrite() : 0; }

bool Connection::flush(int msecs)
{
    if (!m_socket)
        return false;
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->waitForBytesWritten(msecs);
    return m_socket->bytesToWrite() == 0;
}

void Connection::close()
{
    if (!m_socket)
        return;
    const bool wasOpen = m_state != State::Dead;
    setDead();
    if (wasOpen) {
        m_socket->disconnectFromHost();
        if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
            QTimer::singleShot(kCloseDeadlineMs, m_socket.data(), &QTcpSocket::abort);
    }
    markFinished();
}

void Connection::abort()
{
    setDead();
    if (m_socket)
        m_socket->abort();
    markFinished();
}

void Connection::fail(ErrorEvent event, int code)
{
    if (m_state == State::Dead)
        return;
    // From here on it counts as not connected: the handler that hears of this
    // failure, and the broadcast it starts, do not send to it again.
    setDead();
    QMetaObject::invokeMethod(
        this, [this, event, code] { emit failed(this, event, code); }, Qt::QueuedConnection);
    // Queued after `failed`, so the owner hears of the failure before disposing.
    if (event == ErrorEvent::Send && m_socket)
        m_socket->abort(); // free what piled up at once
}

void Connection::onError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Dead)
        return;
    if (m_state == State::Connected && error == QAbstractSocket::RemoteHostClosedError) {
        // The peer closed (or reset) its end: disposed of without an event.
        setDead();
        markFinished();
        return;
    }
    fail(m_state == State::Connecting ? ErrorEvent::Connect : ErrorEvent::Receive, errnoFor(error));
}

void Connection::setDead()
{
    if (m_state == State::Dead)
        return;
    m_state = State::Dead;
    emit deactivated(this);
}

void Connection::markFinished()
{
    if (m_finishQueued)
        return;
    m_finishQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { emit finished(this); }, Qt::QueuedConnection);
}

} // namespace net
