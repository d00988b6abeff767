#include "Connection.h"

#include <QTimerEvent>

#include "Protocol.h"
#include "SocketCalls.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <cerrno>

namespace net {

namespace {
// What one read call asks the kernel for at most.
constexpr qint64 kReadChunkBytes = 256 * 1024;
// Without a read slice, the most read in one go: what is left is read on the
// next turn, so that a server sending faster than we read cannot keep us in
// one read for ever.
constexpr qint64 kUnslicedReadBytes = 4 * 1024 * 1024;
// Plaintext encrypted at a time: one TLS record. What is encrypted has left
// the send queue, so this is also the most the queue's figures leave out.
constexpr qint64 kRecordBatchBytes = 16 * 1024;
// Ciphertext this far behind what the kernel took has been acknowledged,
// whatever the system says: no send buffer of ours holds that much. Marks
// before it are dropped without asking, so that their list stays short on a
// connection whose acknowledgements nobody looks at.
constexpr qint64 kSurelyAcknowledgedBytes = 8 * 1024 * 1024;
// The first bytes of a TLS connection: a handshake record (22) of a TLS
// major version 3 (SSL 3.0 to TLS 1.3 all say 3 there).
constexpr unsigned char kHandshakeRecord = 0x16;
constexpr unsigned char kTlsMajor = 0x03;
} // namespace

Connection::Connection(int fd, std::uint64_t id, std::size_t receiveLimit,
                       const FlowLimits &limits, QObject *parent,
                       std::shared_ptr<const TlsContext> tls)
    : QObject(parent), m_fd(fd), m_id(id), m_receive(receiveLimit), m_limits(limits),
      m_state(State::Connecting), m_tlsContext(std::move(tls))
{
    init();
    becomeConnected();
}

Connection::Connection(std::uint64_t id, std::size_t receiveLimit, const FlowLimits &limits,
                       QObject *parent)
    : QObject(parent), m_id(id), m_receive(receiveLimit), m_limits(limits),
      m_state(State::Connecting)
{
    init();
}

void Connection::init()
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    if (m_fd >= 0) {
        m_readNotifier.setSocket(m_fd);
        m_writeNotifier.setSocket(m_fd);
    }
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadReady);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &Connection::onWriteReady);
    m_closeDeadline.setSingleShot(true);
    connect(&m_closeDeadline, &QTimer::timeout, this, &Connection::closeDescriptor);
}

void Connection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_connectCheck.timerId()) {
        if (m_state != State::Connecting || m_fd < 0)
            m_connectCheck.stop();
        else if (connectEnded(m_fd))
            onWriteReady();
        return;
    }
    if (event->timerId() != m_handshakeDeadline.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_handshakeDeadline.stop();
    if (m_state == State::Opening)
        fail(ErrorEvent::Connect, ETIMEDOUT, EndReason::Handshake);
}

Connection::~Connection()
{
    if (m_fd < 0)
        return;
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    // The last bytes (a leave, a final list) go as far as the kernel takes them
    // now; it sends them before its orderly end.
    if (m_state == State::Connected || m_state == State::Closing) {
        writeToKernel();
        if (m_tls && !m_closeNotified && !hasUnsent()) {
            m_closeNotified = true;
            m_tls->shutdown();
            takeCipher();
            writeToKernel();
        }
        shutdownSending(m_fd);
    }
    closeSocket(m_fd);
}

void Connection::connectTo(quint32 address, quint16 port, std::shared_ptr<const TlsContext> tls)
{
    if (m_state != State::Connecting || m_fd >= 0)
        return;
    m_tlsContext = std::move(tls);
    m_fd = openTcpSocket();
    if (m_fd < 0) {
        fail(ErrorEvent::Connect, socketError());
        return;
    }
    m_readNotifier.setSocket(m_fd);
    m_writeNotifier.setSocket(m_fd);
    m_readNotifier.setEnabled(false);
    // Done or not, the outcome is read when the descriptor becomes writable.
    if (const int failure = startConnect(m_fd, address, port); failure != 0) {
        fail(ErrorEvent::Connect, failure);
        return;
    }
    m_writeNotifier.setEnabled(true);
    if (connectMayGoUntold())
        m_connectCheck.start(kConnectCheckMs, this);
}

void Connection::becomeConnected()
{
    m_state = State::Connected;
    tuneConnectedSocket(m_fd);
    setUserTimeout(m_fd, static_cast<int>(m_limits.userTimeout.count()));
    applySendBuffer();
    quint32 address = 0;
    quint16 port = 0;
    if (peerAddressOf(m_fd, address, port)) {
        m_peerAddress = formatIPv4(address);
        m_peerPort = port;
    }
    if (localAddressOf(m_fd, address, port)) {
        m_localAddress = formatIPv4(address);
        m_localPort = port;
    }
    if (m_tlsContext) {
        // A server's connection sniffs its first bytes; a client's starts its
        // handshake (onWriteReady).
        m_state = State::Opening;
        m_opening = m_tlsContext->isServer() ? Opening::Sniffing : Opening::Handshake;
    }
    updateNotifiers();
}

// --- Opening: the first bytes and the TLS handshake -----------------------------

void Connection::openingRead()
{
    // While sniffing, two bytes at most are read: they say which protocol, and
    // whatever follows is read as that protocol's input.
    char buffer[4096];
    for (;;) {
        const std::size_t want =
            m_opening == Opening::Sniffing ? 2 - m_sniffed.size() : sizeof buffer;
        const qint64 n = receiveSome(m_fd, buffer, want);
        if (n < 0 && socketError() == EINTR)
            continue;
        if (n < 0 && (socketError() == EAGAIN || socketError() == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // The peer's end or a failure: a plain connection reads it again
            // and ends as one does; a handshake cut short fails.
            if (m_opening == Opening::Sniffing)
                becomePlain();
            else
                fail(ErrorEvent::Connect, n == 0 ? ECONNRESET : socketError(),
                     EndReason::Handshake);
            return;
        }
        if (m_opening == Opening::Handshake) {
            m_tls->feed(buffer, static_cast<std::size_t>(n));
            handshakeStep();
            if (m_state != State::Opening || m_opening != Opening::Handshake)
                return;
            continue;
        }
        m_sniffed.append(buffer, static_cast<std::size_t>(n));
        const auto first = static_cast<unsigned char>(m_sniffed[0]);
        if (first != kHandshakeRecord ||
            (m_sniffed.size() >= 2 && static_cast<unsigned char>(m_sniffed[1]) != kTlsMajor)) {
            becomePlain();
            return;
        }
        if (m_sniffed.size() < 2) {
            // A lone 0x16: the second byte decides. The wait is a
            // handshake's already.
            if (!m_handshakeDeadline.isActive())
                m_handshakeDeadline.start(static_cast<int>(m_limits.handshakeTimeout.count()), this);
            continue;
        }
        const std::string hello = std::exchange(m_sniffed, {});
        startTls();
        if (!m_tls)
            return;
        m_tls->feed(hello.data(), hello.size());
        handshakeStep();
        if (m_state != State::Opening)
            return;
    }
}

void Connection::becomePlain()
{
    m_handshakeDeadline.stop();
    m_tlsContext.reset();
    m_state = State::Connected;
    updateNotifiers();
}

void Connection::startTls()
{
    try {
        m_tls = std::make_unique<TlsSession>(*m_tlsContext);
        m_marks = std::make_unique<std::deque<RecordMark>>();
    } catch (const TlsError &) {
        fail(ErrorEvent::Connect, ENOMEM, EndReason::Handshake);
        return;
    }
    m_opening = Opening::Handshake;
    if (!m_handshakeDeadline.isActive())
        m_handshakeDeadline.start(static_cast<int>(m_limits.handshakeTimeout.count()), this);
}

void Connection::handshakeStep()
{
    const TlsSession::Step step = m_tls->handshake();
    takeCipher();
    // What the handshake has to say goes out, even its alert on a failure.
    pump();
    if (m_state != State::Opening)
        return;
    if (step == TlsSession::Step::Failed) {
        fail(ErrorEvent::Connect, EPROTO, EndReason::Handshake);
        return;
    }
    if (step == TlsSession::Step::More)
        return;
    m_handshakeDeadline.stop();
    // Both ends are this program: the agreed protocol is ours, or the peer is
    // something else that happens to speak TLS.
    if (m_tls->protocol() != kAlpnProtocol) {
        fail(ErrorEvent::Connect, EPROTO, EndReason::Handshake);
        return;
    }
    if (m_tlsContext->isServer()) {
        // What came with the handshake's last flight is read as the
        // connection's first input (onReadReady goes on to it).
        m_state = State::Connected;
        updateNotifiers();
        return;
    }
    m_peerFingerprint = m_tls->peerFingerprint();
    m_opening = Opening::Verdict;
    updateNotifiers();
    emit peerCertificate(this, m_peerFingerprint);
}

void Connection::acceptPeer()
{
    if (m_state != State::Opening || m_opening != Opening::Verdict)
        return;
    m_state = State::Connected;
    updateNotifiers();
    const QPointer<Connection> alive(this);
    emit established(this);
    // Bytes the server sent with its last flight are read now: the read
    // notifier would not tell of them.
    if (alive && m_tls && m_tls->inputWaiting())
        QMetaObject::invokeMethod(this, &Connection::onReadReady, Qt::QueuedConnection);
}

void Connection::refusePeer()
{
    if (m_state == State::Opening && m_opening == Opening::Verdict)
        fail(ErrorEvent::Connect, EKEYREJECTED, EndReason::Handshake);
}

void Connection::takeCipher()
{
    const qsizetype before = m_cipherOut.size();
    if (m_tls && m_tls->takeCipher(m_cipherOut))
        m_cipherProduced += m_cipherOut.size() - before;
}

void Connection::setLimits(const FlowLimits &limits)
{
    m_limits = limits;
    if (m_fd >= 0 && m_state != State::Connecting)
        setUserTimeout(m_fd, static_cast<int>(m_limits.userTimeout.count()));
    applySendBuffer();
}

namespace {
[[noreturn]] void peerIsGone(int code)
{
    throw protocol::ChatError(socketErrorText(code, "getpeername"));
}
} // namespace

std::string Connection::remoteAddress() const
{
    // The last messages of a peer that has closed still come from where it was.
    if (m_state == State::Draining && !m_peerAddress.empty())
        return m_peerAddress;
    if (m_fd < 0 || m_state != State::Connected)
        peerIsGone(ENOTCONN);
    quint32 address = 0;
    quint16 port = 0;
    if (!peerAddressOf(m_fd, address, port))
        peerIsGone(socketError());
    return formatIPv4(address);
}

quint16 Connection::remotePort() const { return m_fd >= 0 ? m_peerPort : 0; }

// --- Reading -------------------------------------------------------------------

void Connection::onReadReady()
{
    if (m_state == State::Opening) {
        openingRead();
        // Decided (plain, or a server's handshake done): its input is the
        // owner's from here on.
        if (m_state != State::Connected)
            return;
    }
    if (m_state == State::Closing) {
        // The peer's last bytes are dropped; its end closes ours.
        char sink[4096];
        for (;;) {
            const qint64 n = receiveSome(m_fd, sink, sizeof sink);
            if (n > 0)
                continue;
            if (n < 0 && socketError() == EINTR)
                continue;
            if (n == 0 || (socketError() != EAGAIN && socketError() != EWOULDBLOCK)) {
                m_inputEnded = true;
                if (m_shutDown || !hasUnsent())
                    closeDescriptor();
                else
                    updateNotifiers();
            }
            return;
        }
    }
    if (!receiving() || m_readPaused) {
        updateNotifiers();
        return;
    }
    const QPointer<Connection> alive(this);
    m_inReadable = true;
    updateNotifiers();
    emit readable(this);
    if (!alive)
        return;
    m_inReadable = false;
    updateNotifiers();
}

void Connection::readInto(qint64 limit, const std::function<void(std::string_view)> &take)
{
    if (m_fd < 0 || !receiving() || m_inputEnded)
        return;
    const qint64 most = limit > 0 ? limit : kUnslicedReadBytes;
    qint64 got = 0;
    int failure = 0;
    if (!m_sniffed.empty()) {
        // The first bytes, read while the connection was told plain from TLS.
        const std::string first = std::exchange(m_sniffed, {});
        got += static_cast<qint64>(first.size());
        take(first);
    }
    if (m_tls)
        readSecure(most, take, failure);
    else
        receiveFromKernel(most - got, [&](std::string_view bytes) {
            take(bytes);
            return true;
        }, failure);
    if (failure != 0) {
        // Reported after the owner has handled what came before it.
        QMetaObject::invokeMethod(
            this, [this, failure] { fail(ErrorEvent::Receive, failure); }, Qt::QueuedConnection);
        return;
    }
    if (m_inputEnded)
        peerGone();
}

QByteArray Connection::receiveAll()
{
    QByteArray bytes;
    readInto(m_limits.readSliceBytes, [&](std::string_view part) {
        bytes.append(part.data(), static_cast<qsizetype>(part.size()));
    });
    return bytes;
}

bool Connection::receiveMessages(std::vector<protocol::Fields> &messages)
{
    // Past the limit nothing more is taken in: the caller closes the connection.
    bool withinLimit = true;
    readInto(m_limits.readSliceBytes, [&](std::string_view part) {
        withinLimit = withinLimit && m_receive.append(part, messages);
    });
    return withinLimit;
}

void Connection::receiveFromKernel(qint64 limit, const std::function<bool(std::string_view)> &take,
                                   int &failure)
{
    // One buffer for every read on this thread: what is read is handed on at
    // once, so a read costs no allocation of its own.
    thread_local std::vector<char> chunk(static_cast<std::size_t>(kReadChunkBytes));
    qint64 got = 0;
    while (got < limit) {
        const qint64 want = std::min(kReadChunkBytes, limit - got);
        const qint64 n = receiveSome(m_fd, chunk.data(), static_cast<std::size_t>(want));
        if (n > 0) {
            got += n;
            if (!take(std::string_view(chunk.data(), static_cast<std::size_t>(n))))
                return;
            if (n < want)
                return; // the kernel had no more
            continue;
        }
        if (n == 0) {
            m_inputEnded = true;
            return;
        }
        const int code = socketError();
        if (code == EINTR)
            continue;
        if (code == EAGAIN || code == EWOULDBLOCK)
            return;
        if (code == ECONNRESET || code == EPIPE)
            m_inputEnded = true; // the peer reset its end: as its close
        else
            failure = code;
        return;
    }
}

void Connection::readSecure(qint64 limit, const std::function<void(std::string_view)> &take,
                            int &failure)
{
    // False once nothing more is to be read: the peer's close_notify or a
    // failure.
    const auto decrypt = [&] {
        switch (m_tls->read(take)) {
        case TlsSession::Input::Open:
            return true;
        case TlsSession::Input::Closed:
            m_inputEnded = true;
            return false;
        case TlsSession::Input::Failed:
            failure = EPROTO;
            return false;
        }
        return false;
    };
    // Records that came with the handshake, or that one read fed before.
    if (decrypt())
        receiveFromKernel(limit, [&](std::string_view bytes) {
            m_tls->feed(bytes.data(), bytes.size());
            return decrypt();
        }, failure);
    // Anything the session has to answer (an alert) goes with our next write.
    takeCipher();
}

bool Connection::hasPendingInput() const
{
    if (!m_sniffed.empty() || (m_tls && m_tls->inputWaiting() && receiving() && !m_inputEnded))
        return true;
    return m_fd >= 0 && receiving() && !m_inputEnded && pendingInput(m_fd) > 0;
}

void Connection::setReadPaused(bool paused)
{
    if (paused == m_readPaused)
        return;
    m_readPaused = paused;
    updateNotifiers();
}

void Connection::peerGone()
{
    if (m_state == State::Connected) {
        // Nothing more goes to a peer whose end is gone; it no longer counts as
        // connected, and what it sent is still its.
        m_state = State::Draining;
        m_sendQueue.clear();
    }
    if (m_state == State::Draining && m_inputEnded)
        QMetaObject::invokeMethod(this, &Connection::finishDraining, Qt::QueuedConnection);
    updateNotifiers();
}

void Connection::finishDraining()
{
    if (m_state != State::Draining)
        return;
    setEnded(EndReason::PeerClosed, 0);
    closeDescriptor();
    markFinished();
}

// --- Writing -------------------------------------------------------------------

bool Connection::send(const QByteArray &bytes) { return enqueue(bytes, false); }

bool Connection::sendList(const QByteArray &bytes) { return enqueue(bytes, true); }

bool Connection::enqueue(const QByteArray &bytes, bool list)
{
    if (m_fd < 0 || m_state != State::Connected)
        return false;
    if (list)
        m_sendQueue.pushList(bytes);
    else
        m_sendQueue.pushLines(bytes);
    pump();
    return m_state == State::Connected;
}

void Connection::pump()
{
    if (m_fd < 0 ||
        (m_state != State::Connected && m_state != State::Closing && m_state != State::Opening))
        return;
    if (const int failure = writeToKernel(); failure != 0) {
        writeFailed(failure);
        return;
    }
    if (m_state == State::Closing && m_tls && m_sendQueue.empty() && !m_closeNotified) {
        // Our close_notify after everything queued: the peer can tell our
        // end from a cut.
        m_closeNotified = true;
        m_tls->shutdown();
        takeCipher();
        if (const int failure = writeToKernel(); failure != 0) {
            writeFailed(failure);
            return;
        }
    }
    if (m_state == State::Closing && !hasUnsent() && !m_shutDown) {
        // Everything is with the kernel: the peer gets our orderly end after it.
        shutdownSending(m_fd);
        m_shutDown = true;
        if (m_inputEnded) {
            closeDescriptor();
            return;
        }
    }
    updateNotifiers();
}

int Connection::writeToKernel()
{
    if (m_tls)
        return writeSecure();
    SendPart parts[SendQueue::kMaxParts];
    while (!m_sendQueue.empty()) {
        const int count = m_sendQueue.gather(parts, SendQueue::kMaxParts);
        qint64 offered = 0;
        for (int i = 0; i < count; ++i)
            offered += static_cast<qint64>(parts[i].size);
        // Never blocks, and a peer that is gone is an error code, not SIGPIPE.
        const qint64 sent = sendParts(m_fd, parts, count);
        if (sent < 0) {
            const int code = socketError();
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                return 0;
            return code;
        }
        m_sendQueue.consume(sent);
        m_sentBytes += sent;
        if (sent < offered)
            return 0; // the kernel's buffer is full
    }
    return 0;
}

int Connection::writeSecure()
{
    for (;;) {
        while (cipherPending()) {
            const qint64 sent =
                sendSome(m_fd, m_cipherOut.constData() + m_cipherOffset,
                         static_cast<std::size_t>(m_cipherOut.size() - m_cipherOffset));
            if (sent < 0) {
                const int code = socketError();
                if (code == EINTR)
                    continue;
                if (code == EAGAIN || code == EWOULDBLOCK)
                    return 0;
                return code;
            }
            m_cipherOffset += sent;
            m_cipherSent += sent;
            // The plaintext of every record now all with the kernel counts as
            // sent.
            std::deque<RecordMark> &marks = *m_marks;
            while (m_marksSent < marks.size() && marks[m_marksSent].cipherEnd <= m_cipherSent)
                m_sentBytes = marks[m_marksSent++].plainEnd;
            while (!marks.empty() &&
                   marks.front().cipherEnd + kSurelyAcknowledgedBytes <= m_cipherSent) {
                m_plainDelivered = std::max(m_plainDelivered, marks.front().plainEnd);
                marks.pop_front();
                --m_marksSent;
            }
            if (cipherPending())
                return 0; // the kernel's buffer is full
        }
        // Its capacity stays: the next record fills it again.
        m_cipherOut.resize(0);
        m_cipherOffset = 0;
        // Only the application's bytes wait for the handshake.
        if (m_state == State::Opening || m_sendQueue.empty())
            return 0;
        SendPart parts[SendQueue::kMaxParts];
        const int count = m_sendQueue.gather(parts, SendQueue::kMaxParts, kRecordBatchBytes);
        qint64 taken = 0;
        for (int i = 0; i < count; ++i) {
            const long written = m_tls->write(parts[i].data, parts[i].size);
            if (written < 0)
                return EPROTO;
            taken += written;
        }
        m_sendQueue.consume(taken);
        m_plainEncrypted += taken;
        takeCipher();
        m_marks->push_back({m_cipherProduced, m_plainEncrypted});
    }
}

void Connection::onWriteReady()
{
    if (m_state != State::Connecting) {
        pump();
        return;
    }
    m_connectCheck.stop();
    if (const int error = connectOutcome(m_fd); error != 0) {
        fail(ErrorEvent::Connect, error);
        return;
    }
    becomeConnected();
    if (m_state == State::Opening) {
        // The handshake first; `established` once the owner has accepted the
        // server's certificate.
        startTls();
        if (m_tls)
            handshakeStep();
        return;
    }
    emit established(this);
}

void Connection::writeFailed(int code)
{
    m_sendQueue.clear();
    if (m_state == State::Closing) {
        closeDescriptor();
        return;
    }
    if (m_state == State::Opening) {
        fail(ErrorEvent::Connect, code, EndReason::Handshake);
        return;
    }
    if (code == EPIPE || code == ECONNRESET) {
        // The peer closed or reset its end. Whatever it sent before is still
        // read, and the connection ends once it has been.
        peerGone();
        return;
    }
    fail(ErrorEvent::Send, code);
}

void Connection::setSmallSendBuffer(bool small)
{
    if (small == m_smallSendBuffer)
        return;
    m_smallSendBuffer = small;
    applySendBuffer();
}

void Connection::applySendBuffer()
{
    if (m_fd >= 0 && m_state != State::Connecting)
        setSendBuffer(m_fd, m_smallSendBuffer ? m_limits.smallSendBufferBytes
                                              : m_limits.sendBufferBytes);
}

qint64 Connection::deliveredBytes() const
{
    const std::int64_t acknowledged = m_fd >= 0 ? acknowledgedBytes(m_fd) : -1;
    if (!m_tls)
        return acknowledged >= 0 ? acknowledged : m_sentBytes;
    if (acknowledged < 0)
        return m_sentBytes;
    // The plaintext of every record the peer's system has all of.
    std::deque<RecordMark> &marks = *m_marks;
    while (!marks.empty() && marks.front().cipherEnd <= acknowledged) {
        m_plainDelivered = std::max(m_plainDelivered, marks.front().plainEnd);
        marks.pop_front();
        if (m_marksSent > 0)
            --m_marksSent;
    }
    return m_plainDelivered;
}

bool Connection::flush(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    pump();
    while (hasUnsent() && m_fd >= 0 &&
           (m_state == State::Connected || m_state == State::Closing) && !deadline.hasExpired()) {
        if (!waitWritable(m_fd, static_cast<int>(deadline.remainingTime())))
            break;
        pump();
    }
    return !hasUnsent();
}

void Connection::updateNotifiers()
{
    if (m_fd < 0) {
        m_readNotifier.setEnabled(false);
        m_writeNotifier.setEnabled(false);
        return;
    }
    bool read = false;
    bool write = false;
    switch (m_state) {
    case State::Connecting:
        write = true;
        break;
    case State::Opening:
        // The owner's verdict on the certificate: the server's bytes wait.
        read = m_opening != Opening::Verdict;
        write = cipherPending();
        break;
    case State::Connected:
    case State::Draining:
        read = !m_readPaused && !m_inReadable && !m_inputEnded;
        write = m_state == State::Connected && hasUnsent();
        break;
    case State::Closing:
        read = !m_inputEnded;
        write = hasUnsent();
        break;
    case State::Dead:
        break;
    }
    if (m_readNotifier.isEnabled() != read)
        m_readNotifier.setEnabled(read);
    if (m_writeNotifier.isEnabled() != write)
        m_writeNotifier.setEnabled(write);
}

// --- Ending --------------------------------------------------------------------

void Connection::close(EndReason reason)
{
    if (m_state == State::Dead || m_state == State::Closing) {
        markFinished();
        return;
    }
    setEnded(reason, 0);
    if (m_fd < 0 || m_state != State::Connected) {
        // Nothing to say to a peer that is gone or never came.
        closeDescriptor();
        markFinished();
        return;
    }
    m_state = State::Closing;
    m_closeDeadline.start(kCloseDeadlineMs);
    pump();
    markFinished();
}

void Connection::close(EndReason reason, int code)
{
    setEnded(reason, code);
    close(reason);
}

void Connection::abort(EndReason reason)
{
    setEnded(reason, 0);
    closeDescriptor();
    markFinished();
}

void Connection::fail(ErrorEvent event, int code, EndReason reason)
{
    if (m_state == State::Dead)
        return;
    if (m_state == State::Closing) {
        closeDescriptor();
        return;
    }
    setEnded(reason, code);
    // A peer cut for not reading is reset, not closed in order: an orderly end
    // would wait behind what the system still holds for it, which a peer that
    // reads nothing never takes, so the system would keep those bytes for
    // minutes and the peer would never hear that it was cut.
    if (m_fd >= 0 && (reason == EndReason::UnsentCap || reason == EndReason::Stalled)) {
        resetOnClose(m_fd);
    }
    // From here on it counts as not connected: the handler that hears of this
    // failure, and the broadcast it starts, do not send to it again.
    closeDescriptor();
    QMetaObject::invokeMethod(
        this, [this, event, code] { emit failed(this, event, code); }, Qt::QueuedConnection);
}

void Connection::release()
{
    m_released = true;
    if (m_fd < 0)
        deleteLater();
}

void Connection::closeDescriptor()
{
    m_closeDeadline.stop();
    m_handshakeDeadline.stop();
    m_sendQueue.clear();
    m_cipherOut.clear();
    m_cipherOffset = 0;
    m_state = State::Dead;
    if (m_fd >= 0) {
        m_readNotifier.setEnabled(false);
        m_writeNotifier.setEnabled(false);
        closeSocket(m_fd);
        m_fd = -1;
        if (m_released)
            deleteLater();
    }
}

void Connection::setEnded(EndReason reason, int code)
{
    if (m_endReason != EndReason::Open)
        return;
    m_endReason = reason;
    m_endCode = code;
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
