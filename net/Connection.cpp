#include "Connection.h"

#include "Protocol.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QHostAddress>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace net {

Connection::Connection(QTcpSocket *socket, std::uint64_t id, std::size_t receiveLimit,
                       const FlowLimits &limits, QObject *parent)
    : QObject(parent), m_socket(socket), m_id(id), m_receive(receiveLimit), m_limits(limits),
      m_state(socket->state() == QAbstractSocket::ConnectedState ? State::Connected
                                                                 : State::Connecting)
{
    socket->setParent(this);
    if (m_limits.readSliceBytes > 0)
        socket->setReadBufferSize(m_limits.readSliceBytes);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &Connection::checkStall);
    if (m_state == State::Connected)
        setSocketOptions();
    connect(socket, &QTcpSocket::connected, this, &Connection::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (receiving())
            emit readable(this);
        else if (m_socket && m_socket->isOpen())
            m_socket->readAll();
    });
    m_writeNotifier.setEnabled(false);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &Connection::writeQueued);
    connect(socket, &QTcpSocket::errorOccurred, this, &Connection::onError);
    connect(socket, &QTcpSocket::disconnected, this, &Connection::peerClosed);
    // However the socket leaves the connected state, its descriptor is about to
    // be closed (and reused at once by the next socket): nothing may watch it.
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::ConnectedState)
                    stopWriteWatch();
            });
}

void Connection::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_state = State::Connected;
    setSocketOptions();
    // The socket turns its own write notifier on as it connects and off when
    // it next finds the descriptor writable with nothing to write. Until then
    // ours must stay off (an event dispatcher takes one notifier per
    // descriptor and kind), so the socket's wakes us instead, just after it
    // has turned itself off.
    for (QSocketNotifier *notifier : m_socket->findChildren<QSocketNotifier *>()) {
        if (notifier->type() != QSocketNotifier::Write)
            continue;
        // Its events go straight to the socket, without a signal: watched
        // through a filter.
        m_socketWriteNotifier = notifier;
        notifier->installEventFilter(this);
        break;
    }
    emit established(this);
}

bool Connection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_socketWriteNotifier && event->type() == QEvent::SockAct)
        // After the socket has handled it (and turned its notifier off).
        QMetaObject::invokeMethod(this, &Connection::writeQueued, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void Connection::setSocketOptions()
{
    m_peerAddress = formatIPv4(m_socket->peerAddress().toIPv4Address());
    m_peerPort = m_socket->peerPort();
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0) {
        tuneConnectedSocket(static_cast<int>(fd));
        setUserTimeout(static_cast<int>(fd), static_cast<int>(m_limits.userTimeout.count()));
    }
}

void Connection::setLimits(const FlowLimits &limits)
{
    m_limits = limits;
    // The socket itself holds no more than one slice: beyond that the kernel's
    // receive buffer fills and TCP slows the peer down.
    if (m_socket && m_limits.readSliceBytes > 0)
        m_socket->setReadBufferSize(m_limits.readSliceBytes);
    const qintptr fd = m_socket && m_state != State::Connecting ? m_socket->socketDescriptor() : -1;
    if (fd >= 0)
        setUserTimeout(static_cast<int>(fd), static_cast<int>(m_limits.userTimeout.count()));
    // A stall counts afresh under the new timeout.
    m_stallTimer.stop();
    if (m_limits.stallTimeout.count() > 0 && unsentBytes() > 0) {
        noteProgress();
        m_stallTimer.start(m_limits.stallTimeout);
    }
    updateBackedUp();
}

Connection::~Connection()
{
    stopWriteWatch();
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
    // The last messages of a peer that has closed still come from where it was.
    if (m_state == State::Draining && !m_peerAddress.empty())
        return m_peerAddress;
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

qintptr Connection::descriptor() const { return m_socket ? m_socket->socketDescriptor() : -1; }

QByteArray Connection::receiveAll()
{
    if (!m_socket || !receiving())
        return {};
    // With a read slice the socket holds no more than one slice (its read
    // buffer size). Reading all it holds, rather than an exact count, also
    // tells it to take more from the kernel once this turn is over.
    // A socket that Qt has closed already has nothing to read (and warns).
    QByteArray bytes = m_socket->isOpen() ? m_socket->readAll() : QByteArray();
    // The last bytes of a peer that has closed: the connection ends once the
    // owner has handled them, at the next turn.
    if (m_state == State::Draining && m_socket->bytesAvailable() == 0)
        QMetaObject::invokeMethod(this, &Connection::finishDraining, Qt::QueuedConnection);
    return bytes;
}

bool Connection::receiveMessages(std::vector<protocol::Fields> &messages)
{
    const QByteArray bytes = receiveAll();
    return m_receive.append(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), messages);
}

bool Connection::hasPendingInput() const
{
    return m_socket && receiving() && m_socket->bytesAvailable() > 0;
}

bool Connection::send(const QByteArray &bytes) { return enqueue(bytes, false); }

bool Connection::sendList(const QByteArray &bytes) { return enqueue(bytes, true); }

bool Connection::enqueue(const QByteArray &bytes, bool list)
{
    if (!m_socket || m_state != State::Connected || m_peerGone)
        return false;
    if (unsentBytes() == 0)
        noteProgress(); // nothing waited: the stall clock starts now
    if (m_limits.stallTimeout.count() > 0 && !m_stallTimer.isActive())
        m_stallTimer.start(m_limits.stallTimeout);
    if (list) {
        m_sendQueue.pushList(bytes);
    } else {
        if (m_sendQueue.unsentLineBytes() + bytes.size() > m_limits.maxUnsentBytes) {
            fail(ErrorEvent::Send, ENOBUFS, EndReason::UnsentCap);
            return false;
        }
        m_sendQueue.pushLines(bytes);
    }
    pump();
    if (m_state != State::Connected)
        return false;
    updateBackedUp();
    return true;
}

void Connection::pump()
{
    if (!m_socket || m_state != State::Connected || m_peerGone ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return;
    iovec parts[SendQueue::kMaxParts];
    while (!m_sendQueue.empty()) {
        const int count = m_sendQueue.gather(parts, SendQueue::kMaxParts);
        qint64 offered = 0;
        for (int i = 0; i < count; ++i)
            offered += static_cast<qint64>(parts[i].iov_len);
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // Never blocks, and a peer that is gone is an error code, not SIGPIPE.
        const ssize_t sent = ::sendmsg(static_cast<int>(fd), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            writeFailed(errno);
            return;
        }
        m_sendQueue.consume(sent);
        if (sent > 0)
            noteProgress();
        if (sent < offered)
            break; // the kernel's buffer is full
    }
    if (m_sendQueue.empty()) {
        m_writeNotifier.setEnabled(false);
        return;
    }
    // One write notifier a descriptor: while the socket's own is on, it wakes
    // us (see onConnected).
    if (m_socketWriteNotifier && m_socketWriteNotifier->isEnabled())
        return;
    if (m_writeNotifier.socket() != fd)
        m_writeNotifier.setSocket(fd);
    m_writeNotifier.setEnabled(true);
}

void Connection::writeQueued()
{
    pump();
    updateBackedUp();
}

void Connection::writeFailed(int code)
{
    dropQueue();
    if (code == EPIPE || code == ECONNRESET) {
        // The peer closed or reset its end, as the socket reports it when its
        // own write fails. Handled at the next turn, never inside the send
        // (or the broadcast) that found it; whatever the peer sent before is
        // still read then.
        m_peerGone = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_state == State::Connected)
                    peerClosed();
            },
            Qt::QueuedConnection);
        return;
    }
    fail(ErrorEvent::Send, code);
}

void Connection::stopWriteWatch() { m_writeNotifier.setEnabled(false); }

void Connection::handOverQueue()
{
    stopWriteWatch();
    iovec parts[SendQueue::kMaxParts];
    while (!m_sendQueue.empty()) {
        const int count = m_sendQueue.gather(parts, SendQueue::kMaxParts);
        qint64 offered = 0;
        for (int i = 0; i < count; ++i) {
            const qint64 size = static_cast<qint64>(parts[i].iov_len);
            if (m_socket->write(static_cast<const char *>(parts[i].iov_base), size) != size) {
                m_sendQueue.clear();
                return;
            }
            offered += size;
        }
        m_sendQueue.consume(offered);
    }
}

void Connection::dropQueue()
{
    stopWriteWatch();
    m_sendQueue.clear();
}

qint64 Connection::unsentBytes() const
{
    return m_sendQueue.unsentBytes() + (m_socket ? m_socket->bytesToWrite() : 0);
}

void Connection::updateBackedUp()
{
    const bool above = m_state == State::Connected && unsentBytes() > m_limits.highWaterBytes;
    if (above == m_backedUp)
        return;
    m_backedUp = above;
    emit backedUpChanged(this, above);
}

void Connection::noteProgress() { m_progressAt = std::chrono::steady_clock::now(); }

void Connection::checkStall()
{
    // Nothing waits: the timer starts again with the next bytes queued.
    if (m_state != State::Connected || unsentBytes() == 0 || m_limits.stallTimeout.count() <= 0)
        return;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_progressAt);
    if (idle >= m_limits.stallTimeout)
        fail(ErrorEvent::Send, ETIMEDOUT, EndReason::Stalled);
    else
        m_stallTimer.start(m_limits.stallTimeout - idle);
}

bool Connection::flush(int msecs)
{
    if (!m_socket)
        return false;
    const QDeadlineTimer deadline(msecs);
    pump();
    while (!m_sendQueue.empty() && m_state == State::Connected && !m_peerGone &&
           !deadline.hasExpired()) {
        pollfd watch{static_cast<int>(m_socket->socketDescriptor()), POLLOUT, 0};
        if (watch.fd < 0 || ::poll(&watch, 1, static_cast<int>(deadline.remainingTime())) < 0)
            break;
        pump();
    }
    // What the socket itself holds: bytes a closed connection handed it.
    if (m_socket && m_socket->bytesToWrite() > 0 &&
        m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->flush();
        m_socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    }
    return m_sendQueue.empty() && m_socket && m_socket->bytesToWrite() == 0;
}

void Connection::close(EndReason reason)
{
    if (!m_socket)
        return;
    const bool wasOpen = m_state != State::Dead;
    if (wasOpen) {
        // What the kernel takes now goes at once; the rest goes to the socket,
        // which writes it before closing.
        pump();
        if (m_state == State::Connected && !m_peerGone)
            handOverQueue();
        setDead(reason, 0);
        m_socket->disconnectFromHost();
        if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
            QTimer::singleShot(kCloseDeadlineMs, m_socket.data(), &QTcpSocket::abort);
    }
    markFinished();
}

void Connection::abort(EndReason reason)
{
    setDead(reason, 0);
    if (m_socket)
        m_socket->abort();
    markFinished();
}

void Connection::fail(ErrorEvent event, int code, EndReason reason)
{
    if (m_state == State::Dead)
        return;
    // From here on it counts as not connected: the handler that hears of this
    // failure, and the broadcast it starts, do not send to it again.
    setDead(reason, code);
    QMetaObject::invokeMethod(
        this, [this, event, code] { emit failed(this, event, code); }, Qt::QueuedConnection);
    // Queued after `failed`, so the owner hears of the failure before disposing.
    if (event == ErrorEvent::Send && m_socket) {
        // A peer cut for not reading is reset, not closed in order: an
        // orderly end would wait behind what the system still holds for it,
        // which a peer that reads nothing never takes, so the system would
        // keep those bytes for minutes and the peer would never hear that it
        // was cut.
        if (reason == EndReason::UnsentCap || reason == EndReason::Stalled)
            resetOnClose();
        m_socket->abort();
    }
}

void Connection::resetOnClose()
{
    const qintptr fd = m_socket ? m_socket->socketDescriptor() : -1;
    if (fd < 0)
        return;
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void Connection::onError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Dead || m_state == State::Draining)
        return;
    if (m_state == State::Connected && error == QAbstractSocket::RemoteHostClosedError) {
        // The peer closed (or reset) its end: disposed of without an event.
        peerClosed();
        return;
    }
    const int code = errnoFor(error);
    fail(m_state == State::Connecting ? ErrorEvent::Connect : ErrorEvent::Receive, code);
}

void Connection::peerClosed()
{
    if (m_state == State::Draining || m_state == State::Dead)
        return;
    if (m_state == State::Connected && m_limits.readSliceBytes > 0 && m_socket &&
        m_socket->bytesAvailable() > 0) {
        // What it sent before closing is still to be read, a slice at a time;
        // it no longer counts as connected meanwhile.
        m_state = State::Draining;
        dropQueue();
        updateBackedUp();
        emit readable(this);
        return;
    }
    setDead(EndReason::PeerClosed, 0);
    markFinished();
}

void Connection::finishDraining()
{
    if (m_state != State::Draining || hasPendingInput())
        return;
    setDead(EndReason::PeerClosed, 0);
    markFinished();
}

void Connection::setDead(EndReason reason, int code)
{
    if (m_state == State::Dead)
        return;
    // Free what piled up at once; a dead connection queues nothing more.
    dropQueue();
    m_state = State::Dead;
    m_endReason = reason;
    m_endCode = code;
    m_stallTimer.stop();
    updateBackedUp();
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
