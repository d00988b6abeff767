/*
 * Binds the socket's four events to the chat client at construction, so a connection's events
 * reach m_client. The handlers look at the hooks and m_nickname only when an event fires, so the
 * owner may set them after construction. On connecting, beforeJoin runs first, then the client,
 * then afterJoin.
 */
#include "ClientSession.h"

namespace client {

ClientSession::ClientSession(ClientView &view, protocol::ErrorReport &report)
    : m_client(m_socket, view, report)
{
    m_socket.setErrorReport(&report);
    m_socket.OnConnect = [this](net::TClientSocket *, net::Connection *connection) {
        if (beforeJoin)
            beforeJoin(*connection);
        m_client.ClientSocket1Connect(connection, m_nickname);
        if (afterJoin)
            afterJoin();
    };
    m_socket.OnRead = [this](net::TClientSocket *, net::Connection *connection) {
        m_client.ClientSocket1Read(connection);
    };
    m_socket.OnDisconnect = [this](net::TClientSocket *, net::Connection *connection) {
        m_client.ClientSocket1Disconnect(connection);
    };
    m_socket.OnError = [this](net::TClientSocket *, net::Connection *connection,
                              net::ErrorEvent event, int &code) {
        m_client.ClientSocket1Error(connection, event, code);
        if (afterError)
            afterError();
    };
}

void ClientSession::setPeerCertificateJudge(std::function<void(const std::string &)> judge)
{
    // An empty judge must clear the handler: wrapped in the lambda below, it would make
    // OnPeerCertificate look set and throw std::bad_function_call when called.
    if (!judge) {
        m_socket.OnPeerCertificate = nullptr;
        return;
    }
    m_socket.OnPeerCertificate = [judge = std::move(judge)](net::TClientSocket *, net::Connection *,
                                                          const std::string &fingerprint) {
        judge(fingerprint);
    };
}

} // namespace client
