#pragma once

// The participant's side of the chat: join on connect, say, leave on close, and
// the server's online lists and chat lines applied to the window. The window is
// reached only through ClientView, so all of this runs without widgets.

#include "ClientSocket.h"
#include "ErrorReport.h"
#include "Protocol.h"

#include <string>
#include <string_view>
#include <vector>

namespace client {

// What the client changes on the window. Texts are Big5 bytes.
class ClientView {
public:
    virtual ~ClientView() = default;
    // A chat line from the server.
    virtual void appendLine(const std::string &line) = 0;
    // A notice of this program's own, never sent.
    virtual void appendNotice(const std::string &notice) = 0;
    virtual void clearList() = 0;
    virtual void setList(const std::vector<std::string> &items) = 0;
    // Ends the connection dialog if it is still up.
    virtual void endDialog() = 0;
};

class ChatClient {
public:
    // How long leaving may wait for the leave message to go out.
    static constexpr int kLeaveFlushMs = 1000;

    // Keeps its references only: whoever owns the socket binds its events to
    // the handlers below.
    ChatClient(net::TClientSocket &socket, ClientView &view, protocol::ErrorReport &report);

    // The socket's connect event: ends the dialog and joins under `nickname`.
    void ClientSocket1Connect(net::Connection *connection, std::string_view nickname);
    // The socket's read event.
    void ClientSocket1Read(net::Connection *connection);
    // The socket's disconnect event: the server's end went away.
    void ClientSocket1Disconnect(net::Connection *connection);

    // Sends `text` under `speaker`. False when not connected: nothing is sent,
    // the view shows a notice, and the caller keeps the text.
    bool say(std::string_view speaker, std::string_view text);
    // Sends the leave if connected and waits, bounded, until it has been written.
    void leave();

private:
    void handleMessage(const protocol::Fields &fields);
    bool send(const std::string &message);

    net::TClientSocket &m_socket;
    ClientView &m_view;
    protocol::ErrorReport &m_report;
};

} // namespace client
