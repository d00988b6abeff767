/*
 * Gives the TLS suites their identities and two kinds of client. TlsParticipant runs the program's
 * own client socket: its callbacks fill the flags and arrivals that the waiting methods poll
 * through waitUntil. ManualTlsPeer carries bytes by hand between a socket and a TLS session: what
 * is received is fed in, and the cipher text the session produces is taken out and sent. Its
 * finishHandshake has to succeed before sendPlain and readUntil can exchange plain text.
 */
#include "TlsSupport.h"

#include "Extension.h"
#include "SocketCalls.h"
#include "TlsIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>

namespace testing_support {

const net::TlsIdentity &testIdentity()
{
    static const net::TlsIdentity identity = net::makeSelfSigned("test room");
    return identity;
}

const net::TlsIdentity &otherIdentity()
{
    // The name matches testIdentity()'s, so a test that swaps the two changes the certificate but
    // not the name.
    static const net::TlsIdentity identity = net::makeSelfSigned("test room");
    return identity;
}

std::shared_ptr<const net::TlsContext> testServerContext()
{
    static const std::shared_ptr<const net::TlsContext> context =
        net::TlsContext::server(testIdentity());
    return context;
}

// --- TlsParticipant --------------------------------------------------------------

TlsParticipant::TlsParticipant(quint16 port, const std::string &pin,
                               std::optional<std::string> password)
{
    m_socket.Address = "127.0.0.1";
    m_socket.Port = port;
    m_socket.Secure = true;
    m_socket.Password = std::move(password);
    // The pin is captured by copy, since this callback can run after the constructor has returned
    // and the caller's string is gone.
    m_socket.OnPeerCertificate = [this, pin](net::TClientSocket *socket, net::Connection *,
                                             const std::string &fingerprint) {
        // Stored before the verdict, so fingerprint() also tells what a refused server showed.
        m_fingerprint = fingerprint;
        if (pin.empty() || fingerprint == pin)
            socket->acceptPeer();
        else
            socket->refusePeer();
    };
    m_socket.OnRead = [this](net::TClientSocket *, net::Connection *connection) {
        // The bytes stay unread in the connection. This also applies a setReading(false) made
        // before there was a connection to pause.
        if (!m_reading) {
            connection->setReadPaused(true);
            return;
        }
        m_arrived.take(str(connection->receiveAll()));
    };
    m_socket.OnError = [this](net::TClientSocket *, net::Connection *, net::ErrorEvent, int &code) {
        // Recorded before the code is zeroed, or errors() would hold zeros.
        m_errors.push_back(code);
        code = 0;
    };
    m_socket.OnConnect = [this](net::TClientSocket *, net::Connection *) { m_established = true; };
    m_socket.OnDisconnect = [this](net::TClientSocket *, net::Connection *) { m_closed = true; };
    // Opened last, so that no event can come before its handler is set.
    m_socket.Open();
}

bool TlsParticipant::waitConnected()
{
    // A failure or a close ends the wait early, and m_established then decides. It is never
    // cleared, so a connection that came and went between two polls still counts.
    return waitUntil([this] { return m_established || failed() || closed(); }) && m_established;
}

bool TlsParticipant::waitClosed()
{
    return waitUntil([this] { return closed(); });
}

void TlsParticipant::send(std::string_view bytes)
{
    // Without a connection the bytes are dropped silently; a caller notices only by what fails to
    // arrive.
    if (net::Connection *connection = m_socket.Socket())
        connection->send(bytes);
}

bool TlsParticipant::join(const std::string &nickname)
{
    if (!connected() && !waitConnected())
        return false;
    send(wire({"1001", nickname}));
    return waitUntil([&] { return m_arrived.listed(nickname); });
}

bool TlsParticipant::waitForCount(std::size_t n, int ms)
{
    return waitUntil([&] { return m_arrived.count() >= n; }, ms);
}

void TlsParticipant::setReading(bool reading)
{
    m_reading = reading;
    if (net::Connection *connection = m_socket.Socket())
        connection->setReadPaused(!reading);
}

void TlsParticipant::setReceiveBuffer(int bytes)
{
    // Qualified because the member of the same name hides the free function.
    if (net::Connection *connection = m_socket.Socket())
        testing_support::setReceiveBuffer(static_cast<int>(connection->descriptor()), bytes);
}

quint16 TlsParticipant::localPort() const
{
    const net::Connection *connection = m_socket.Socket();
    return connection ? connection->localPort() : 0;
}

// --- ManualTlsPeer ---------------------------------------------------------------

ManualTlsPeer::ManualTlsPeer(quint16 port) : m_context(net::TlsContext::client())
{
    // The socket layer's own calls, on a socket of its own kind (non-blocking).
    const int fd = net::openTcpSocket();
    // A non-blocking connect ends in two steps: the socket turns writable on success and failure
    // alike, so connectOutcome has to tell which. Unless all succeed, m_fd stays -1 and
    // connected() is false.
    if (fd >= 0 && net::startConnect(fd, 0x7F000001, port) == 0 && net::waitWritable(fd, kWaitMs) &&
        net::connectOutcome(fd) == 0)
        m_fd = fd;
    else if (fd >= 0)
        net::closeSocket(fd);
    m_session = std::make_unique<net::TlsSession>(*m_context);
}

ManualTlsPeer::~ManualTlsPeer()
{
    if (m_fd >= 0)
        net::closeSocket(m_fd);
}

std::string ManualTlsPeer::firstFlight()
{
    // Moves the session on and takes its output away, so the caller must pass the result to
    // sendRaw before finishHandshake, which won't send it again.
    m_session->handshake();
    QByteArray cipher;
    m_session->takeCipher(cipher);
    return str(cipher);
}

bool ManualTlsPeer::sendRaw(std::string_view bytes)
{
    while (!bytes.empty()) {
        const qint64 n = net::sendSome(m_fd, bytes.data(), bytes.size());
        if (n < 0 && net::socketError() == EINTR)
            continue;
        if (n < 0 && (net::socketError() == EAGAIN || net::socketError() == EWOULDBLOCK)) {
            // The limit applies to each stall, not to the whole send.
            if (!net::waitWritable(m_fd, kWaitMs))
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        // A send may be partial: if 4 of 10 bytes go, the loop continues with the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ManualTlsPeer::flushCipher()
{
    QByteArray cipher;
    m_session->takeCipher(cipher);
    return sendRaw(std::string_view(cipher.constData(), static_cast<std::size_t>(cipher.size())));
}

bool ManualTlsPeer::pull()
{
    char buffer[16384];
    for (;;) {
        const qint64 n = net::receiveSome(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_session->feed(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && net::socketError() == EINTR)
            continue;
        if (n < 0 && (net::socketError() == EAGAIN || net::socketError() == EWOULDBLOCK))
            break;
        // End of stream or a hard error. The session is still read below, so data that came just
        // before the end is delivered.
        m_ended = true;
        break;
    }
    // Runs even when the socket had nothing new, because finishHandshake may have fed the session
    // application data that followed the handshake.
    if (m_session->read([this](std::string_view plain) { m_arrived.take(plain); }) ==
        net::TlsSession::Input::Closed)
        m_ended = true;
    return !m_ended;
}

bool ManualTlsPeer::finishHandshake()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs) {
        const net::TlsSession::Step step = m_session->handshake();
        // Flushed before the step is judged, so the last bytes go out on Done and on Failed too.
        if (!flushCipher() || step == net::TlsSession::Step::Failed)
            return false;
        if (step == net::TlsSession::Step::Done)
            return true;
        QCoreApplication::processEvents();
        // The short wait keeps the loop returning to processEvents, where a server on this thread
        // does its part.
        waitReadable(m_fd, 5);
        char buffer[16384];
        const qint64 n = net::receiveSome(m_fd, buffer, sizeof buffer);
        if (n == 0)
            return false;
        if (n > 0)
            m_session->feed(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

bool ManualTlsPeer::sendPlain(std::string_view plain)
{
    // write() only encrypts into the session; flushCipher puts the result on the wire, and is
    // skipped after a short write.
    return m_session->write(plain.data(), plain.size()) == static_cast<long>(plain.size()) &&
           flushCipher();
}

bool ManualTlsPeer::readUntil(const std::function<bool()> &done)
{
    // `done` is asked once more after the wait, so it must bear repeated calls; data that arrived
    // together with the close still counts as success.
    return waitUntil([&] {
        pull();
        return done() || m_ended;
    }) && done();
}

bool ManualTlsPeer::waitClosed()
{
    return waitUntil([&] { return !pull(); });
}

} // namespace testing_support
