#pragma once

// The participant's one connection to the chat server.
//
// - Open() starts an attempt to Address:Port and returns at once. Address must be
//   a dotted IPv4 address (never looked up as a name); any other text fails the
//   attempt. Only the low 16 bits of Port count.
// - Open() with an empty Address makes no attempt: OnError gets code 1110 (kind
//   Lookup), then the socket is closed.
// - OnConnect fires when the attempt succeeds; a failed attempt goes to OnError
//   (kind Connect, with an errno code: ECONNREFUSED, ENETUNREACH, EINVAL for an
//   address that is not dotted IPv4, ...) and leaves the socket inactive for a
//   fresh Open(). An attempt not answered within connectTimeout() fails with
//   ETIMEDOUT.
// - Open() while an attempt is pending abandons it: a late success of the old
//   attempt is never taken for the new one.
// - The server's orderly close, or a failure of the open connection, ends it and
//   fires OnDisconnect.
// - With Secure, the attempt speaks TLS (net/Connection.h): after the connect,
//   the handshake; then the server's certificate's fingerprint goes to
//   OnPeerCertificate, which answers with acceptPeer() or refusePeer(), at
//   once or later (a question box); nothing is sent meanwhile. Without
//   OnPeerCertificate the certificate is accepted when its fingerprint is Pin
//   and refused otherwise. Refused, the attempt fails (kind Connect,
//   EKEYREJECTED) with nothing sent; a handshake that fails is EPROTO. Once
//   accepted, our hello goes first (protocol/Extension.h, with Password when
//   one is set), then OnConnect fires: the join follows the hello.
// Every handler runs inside protocol::guarded with the error report set here.

#include "Connection.h"
#include "ErrorReport.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace net {

// Thread: the window's (the main thread), with its connection.
class TClientSocket : public QObject {
    Q_OBJECT

public:
    // The server's online list grows with the number of participants: a few
    // thousand long nicknames still fit in 4 MiB.
    static constexpr std::size_t kReceiveLimit = 4 * 1024 * 1024;
    // A host on the LAN answers a connection attempt within milliseconds; one
    // that has not answered in 10 s is not going to (the system itself would
    // keep trying for two minutes), and the user is waiting for a verdict.
    static constexpr int kConnectTimeoutMs = 10000;

    explicit TClientSocket(QObject *parent = nullptr);
    ~TClientSocket() override;

    std::string Address;
    int Port = 0;
    // TLS for the attempts opened from now on, the pinned fingerprint and the
    // room's password (sent only inside TLS).
    bool Secure = false;
    std::string Pin;
    std::optional<std::string> Password;

    void Open();
    void Close();
    // An attempt is pending or the connection is up.
    bool Active() const { return m_connection != nullptr; }
    bool Connected() const { return m_connection && m_connection->connected(); }
    // The current connection, or null.
    Connection *Socket() const { return m_connection; }

    void setErrorReport(protocol::ErrorReport *report) { m_report = report; }
    // For the attempts opened from now on.
    void setConnectTimeout(int msecs) { m_connectTimeoutMs = msecs; }
    // Limits for the connections opened from now on (FlowLimits::client();
    // tests shorten the durations).
    void setLimits(const FlowLimits &limits) { m_limits = limits; }
    int connectTimeout() const { return m_connectTimeoutMs; }

    std::function<void(TClientSocket *, Connection *)> OnConnect;
    std::function<void(TClientSocket *, Connection *)> OnRead;
    std::function<void(TClientSocket *, Connection *)> OnDisconnect;
    std::function<void(TClientSocket *, Connection *, ErrorEvent, int &)> OnError;
    std::function<void(TClientSocket *, Connection *, const std::string &fingerprint)>
        OnPeerCertificate;
    // The verdict on the certificate OnPeerCertificate was told of; nothing
    // when no attempt waits for one.
    void acceptPeer();
    void refusePeer();

private:
    void reportError(Connection *connection, ErrorEvent event, int code);
    // The current connection has ended: drop it and tell OnDisconnect.
    void lose(Connection *connection);
    void drop();

    const std::shared_ptr<const TlsContext> &clientContext();

    Connection *m_connection = nullptr;
    std::shared_ptr<const TlsContext> m_clientContext;
    std::uint64_t m_nextId = 1;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    FlowLimits m_limits = FlowLimits::client();
    protocol::ErrorReport *m_report = nullptr;
};

} // namespace net
