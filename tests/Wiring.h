#pragma once

// The server socket's events bound to a chat server as the chat window binds
// them, for suites that run the server without the window.

#include "ChatServer.h"
#include "ServerSocket.h"

namespace testing_support {

inline void bindServer(net::TServerSocket &socket, server::ChatServer &chat)
{
    socket.OnClientRead = [&chat](net::TServerSocket *, net::Connection *connection) {
        chat.ServerSocket1ClientRead(connection);
    };
    socket.OnClientError = [&chat](net::TServerSocket *, net::Connection *connection,
                                   net::ErrorEvent event, int &code) {
        chat.ServerSocket1ClientError(connection, event, code);
    };
    QObject::connect(&socket, &net::TServerSocket::connectionEnded, &socket,
                     [&chat](std::uint64_t id) { chat.connectionGone(id); });
}

} // namespace testing_support
