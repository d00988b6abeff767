#pragma once

// One participant's connection to a chat server: the client socket and the
// client that speaks the chat over it, bound to each other once, here. The
// client side's counterpart of server::Room: the program's is one of the chat
// session's parts (ui::ProgramParts), made by the chat window as its view; the
// client tests build their own; nothing else binds the socket's events.
//
//   client::ClientSession session(view, report);
//   session.setNickname(nickname);
//   session.socket().Address = "10.0.0.7";
//   session.socket().Port = 7878;
//   session.socket().Open();        // the join goes out once connected
//
// The owner hears of what it acts on through the hooks below (the program's
// are bound by the chat session); the rest (the lines, the lists, a lost
// connection) goes to the view.

#include "ChatClient.h"
#include "ClientSocket.h"
#include "ErrorReport.h"

#include <functional>
#include <string>

namespace client {

// Thread: the owner's (the window's), with its socket.
class ClientSession {
public:
    ClientSession(ClientView &view, protocol::ErrorReport &report);
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    net::TClientSocket &socket() { return m_socket; }
    const net::TClientSocket &socket() const { return m_socket; }
    ChatClient &client() { return m_client; }
    const ChatClient &client() const { return m_client; }

    // The nickname the next connection joins under (Big5).
    void setNickname(std::string nickname) { m_nickname = std::move(nickname); }

    // The connection is up and its join about to go out: in host mode the
    // program makes its own connection known to the room first.
    std::function<void(net::Connection &connection)> beforeJoin;
    // The join has gone out.
    std::function<void()> afterJoin;
    // A TLS server showed its certificate: `judge` answers with
    // socket().acceptPeer() or refusePeer(), now or later. Without one, the
    // socket takes the certificate whose fingerprint is its Pin.
    void setPeerCertificateJudge(std::function<void(const std::string &fingerprint)> judge);
    // An error of the socket has been handled (by the client).
    std::function<void()> afterError;

private:
    net::TClientSocket m_socket;
    ChatClient m_client;
    std::string m_nickname;
};

} // namespace client
