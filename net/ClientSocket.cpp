#include "ClientSocket.h"

#include "Extension.h"
#include "Protocol.h"

#include <QTimer>

#include <cerrno>

namespace net {

TClientSocket::TClientSocket(QObject *parent) : QObject(parent) {}

TClientSocket::~TClientSocket() { drop(); }

void TClientSocket::Open()
{
    drop();
    if (Address.empty()) {
        protocol::guarded(m_report,
                          [this] { reportError(nullptr, ErrorEvent::Lookup, kEmptyAddress); });
        return;
    }

    auto *connection = new Connection(m_nextId++, kReceiveLimit, m_limits, this);
    m_connection = connection;

    connect(connection, &Connection::established, this, [this](Connection *c) {
        // Inside TLS our hello is the first message, before the join.
        if (c->secure())
            c->send(protocol::clientHelloMessage(protocol::kExtensionVersion, Password));
        protocol::guarded(m_report, [&] {
            if (OnConnect)
                OnConnect(this, c);
        });
    });
    connect(connection, &Connection::peerCertificate, this,
            [this](Connection *c, const std::string &fingerprint) {
                if (!OnPeerCertificate) {
                    if (!Pin.empty() && fingerprint == Pin)
                        c->acceptPeer();
                    else
                        c->refusePeer();
                    return;
                }
                protocol::guarded(m_report, [&] { OnPeerCertificate(this, c, fingerprint); });
            });
    connect(connection, &Connection::readable, this, [this](Connection *c) {
        protocol::guarded(m_report, [&] {
            // Without a handler what arrives is read and dropped, so that the
            // server's end is still noticed.
            if (OnRead)
                OnRead(this, c);
            else
                c->receiveAll();
        });
    });
    connect(connection, &Connection::failed, this,
            [this](Connection *c, ErrorEvent event, int code) {
                protocol::guarded(m_report, [&] { reportError(c, event, code); });
                if (c != m_connection)
                    return;
                // A connection that was up and failed is lost like one the server closed.
                if (event == ErrorEvent::Connect)
                    drop();
                else
                    lose(c);
            });
    connect(connection, &Connection::finished, this, [this](Connection *c) {
        if (c == m_connection)
            lose(c);
    });

    const std::optional<quint32> address = parseIPv4(Address);
    if (!address) {
        // Not an address: the attempt fails without sending anything anywhere.
        connection->fail(ErrorEvent::Connect, EINVAL);
        return;
    }
    connection->connectTo(*address, static_cast<quint16>(Port & 0xFFFF),
                          Secure ? clientContext() : nullptr);
    // Owned by the connection, so it goes with an abandoned attempt.
    QTimer::singleShot(m_connectTimeoutMs, connection, [connection] {
        if (connection->connecting())
            connection->fail(ErrorEvent::Connect, ETIMEDOUT);
    });
}

void TClientSocket::Close() { drop(); }

void TClientSocket::acceptPeer()
{
    if (m_connection)
        m_connection->acceptPeer();
}

void TClientSocket::refusePeer()
{
    if (m_connection)
        m_connection->refusePeer();
}

const std::shared_ptr<const TlsContext> &TClientSocket::clientContext()
{
    // One context for every attempt: it holds no state of a connection.
    if (!m_clientContext)
        m_clientContext = TlsContext::client();
    return m_clientContext;
}

namespace {
// The call that the failed operation stands for, as the error text names it.
// A Lookup failure is an open with no address: nothing is looked up (names are
// never resolved), but the text names the call peers' users know.
const char *apiOf(ErrorEvent event)
{
    switch (event) {
    case ErrorEvent::Lookup:
        return "gethostbyname";
    case ErrorEvent::Connect:
        return "connect";
    case ErrorEvent::Send:
        return "send";
    case ErrorEvent::Receive:
        return "recv";
    default:
        return "send/recv";
    }
}
} // namespace

void TClientSocket::reportError(Connection *connection, ErrorEvent event, int code)
{
    int errorCode = code;
    if (OnError)
        OnError(this, connection, event, errorCode);
    if (errorCode != 0)
        throw protocol::ChatError(socketErrorText(errorCode, apiOf(event)));
}

void TClientSocket::lose(Connection *connection)
{
    drop();
    protocol::guarded(m_report, [&] {
        if (OnDisconnect)
            OnDisconnect(this, connection);
    });
}

void TClientSocket::drop()
{
    Connection *connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return;
    // Our handlers no longer hear of it; anything it still has queued is for the
    // abandoned attempt only.
    connection->disconnect(this);
    connection->close();
    // It goes once its close has finished: the leave and the last bytes get
    // out first, within the close deadline.
    connection->release();
}

} // namespace net
