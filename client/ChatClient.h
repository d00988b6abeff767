#pragma once

// The participant's side of the chat: join on connect, say, leave on close, and
// the server's online lists and chat lines applied to the window. The window is
// reached only through ClientView, so all of this runs without widgets.

#include "ClientSocket.h"
#include "ErrorReport.h"
#include "Protocol.h"

#include <string>
#include <vector>

namespace client {

// "與SERVER端的連線已中斷": shown when the server's end goes away.
inline constexpr std::string_view kConnectionLost =
    "\xBB\x50\x53\x45\x52\x56\x45\x52\xBA\xDD\xAA\xBA\xB3\x73\xBD\x75\xA4\x77\xA4\xA4\xC2\x5F";
// "尚未連線到SERVER端，這一行沒有送出": a line typed while not connected stays in
// its box instead of vanishing as though it had been sent.
inline constexpr std::string_view kNotSent =
    "\xA9\x7C\xA5\xBC\xB3\x73\xBD\x75\xA8\xEC\x53\x45\x52\x56\x45\x52\xBA\xDD\xA1\x41\xB3\x6F"
    "\xA4\x40\xA6\xE6\xA8\x53\xA6\xB3\xB0\x65\xA5\x58";

// What the client needs of the window. Texts are Big5 bytes.
class ClientView {
public:
    virtual ~ClientView() = default;
    virtual void appendLine(const std::string &line) = 0;
    virtual void clearList() = 0;
    virtual void setList(const std::vector<std::string> &items) = 0;
    // The nickname box, read afresh at every use.
    virtual std::string nickname() = 0;
    virtual std::string line() = 0;
    virtual void clearLine() = 0;
    virtual bool hostMode() = 0;
    // Ends the connection dialog if it is still up.
    virtual void endDialog() = 0;
};

class ChatClient {
public:
    // How long closing the window may wait for the leave message to go out.
    static constexpr int kLeaveFlushMs = 1000;

    // Takes over the socket's connect, read and disconnect events; its error
    // event is the window's to wire (it is shared with the server).
    ChatClient(net::TClientSocket &socket, ClientView &view, protocol::ErrorReport &report);

    void ClientSocket1Connect(QObject *Sender, net::Connection *Socket);
    void ClientSocket1Read(QObject *Sender, net::Connection *Socket);
    void ClientSocket1Disconnect(QObject *Sender, net::Connection *Socket);
    // SAY: sends the line in TALK and empties the box.
    void Button1Click();
    // The window is about to close: sends the leave if connected and waits,
    // bounded, until it has been written.
    void FormCloseQuery();

private:
    void handleMessage(const protocol::Fields &fields);
    bool send(const std::string &message);

    net::TClientSocket &m_socket;
    ClientView &m_view;
    protocol::ErrorReport &m_report;
};

} // namespace client
