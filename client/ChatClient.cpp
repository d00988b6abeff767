#include "ChatClient.h"

#include "OnlineList.h"

#include <QPointer>

namespace client {

ChatClient::ChatClient(net::TClientSocket &socket, ClientView &view, protocol::ErrorReport &report)
    : m_socket(socket), m_view(view), m_report(report)
{
    m_socket.OnConnect = [this](net::TClientSocket *sender, net::Connection *connection) {
        ClientSocket1Connect(sender, connection);
    };
    m_socket.OnRead = [this](net::TClientSocket *sender, net::Connection *connection) {
        ClientSocket1Read(sender, connection);
    };
    m_socket.OnDisconnect = [this](net::TClientSocket *sender, net::Connection *connection) {
        ClientSocket1Disconnect(sender, connection);
    };
}

bool ChatClient::send(const std::string &message)
{
    net::Connection *connection = m_socket.Socket();
    return connection && connection->send(message);
}

void ChatClient::ClientSocket1Connect(QObject *, net::Connection *Socket)
{
    m_view.endDialog();
    Socket->send(protocol::joinMessage(m_view.nickname()));
}

void ChatClient::ClientSocket1Read(QObject *, net::Connection *Socket)
{
    const QPointer<net::Connection> connection(Socket);
    std::vector<protocol::Fields> messages;
    const bool withinLimit = Socket->receiveMessages(messages);
    for (const protocol::Fields &message : messages)
        protocol::guarded(&m_report, [&] { handleMessage(message); });
    if (!withinLimit && connection)
        connection->fail(net::ErrorEvent::Receive, EMSGSIZE);
}

void ChatClient::handleMessage(const protocol::Fields &fields)
{
    switch (protocol::messageCode(fields)) {
    case protocol::kOnlineList:
        // Emptied first: a list that arrives without its field leaves it empty.
        m_view.clearList();
        m_view.setList(protocol::readOnlineList(protocol::field(fields, 1)));
        return;
    case protocol::kChatLine:
        m_view.appendLine(protocol::field(fields, 1));
        return;
    default:
        return;
    }
}

void ChatClient::ClientSocket1Disconnect(QObject *, net::Connection *)
{
    m_view.appendLine(std::string(kConnectionLost));
}

void ChatClient::Button1Click()
{
    const std::string speaker =
        m_view.hostMode() ? std::string(protocol::kHostSpeaker) : m_view.nickname();
    if (!m_socket.Connected()) {
        m_view.appendLine(std::string(kNotSent));
        return;
    }
    send(protocol::sayMessage(speaker, m_view.line()));
    m_view.clearLine();
}

void ChatClient::FormCloseQuery()
{
    if (!m_socket.Connected())
        return;
    send(protocol::leaveMessage());
    m_socket.Socket()->flush(kLeaveFlushMs);
}

} // namespace client
