#include "ChatClient.h"

#include "OnlineList.h"

#include <QPointer>

namespace client {

ChatClient::ChatClient(net::TClientSocket &socket, ClientView &view, protocol::ErrorReport &report)
    : m_socket(socket), m_view(view), m_report(report)
{
}

bool ChatClient::send(const std::string &message)
{
    net::Connection *connection = m_socket.Socket();
    return connection && connection->send(message);
}

void ChatClient::ClientSocket1Connect(net::Connection *connection, std::string_view nickname)
{
    m_view.endDialog();
    connection->send(protocol::joinMessage(nickname));
}

void ChatClient::ClientSocket1Read(net::Connection *readable)
{
    const QPointer<net::Connection> connection(readable);
    std::vector<protocol::Fields> messages;
    const bool withinLimit = readable->receiveMessages(messages);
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

void ChatClient::ClientSocket1Disconnect(net::Connection *)
{
    m_view.appendNotice(std::string(protocol::kConnectionLost));
}

bool ChatClient::say(std::string_view speaker, std::string_view text)
{
    if (!m_socket.Connected()) {
        m_view.appendNotice(std::string(protocol::kNotSent));
        return false;
    }
    send(protocol::sayMessage(speaker, text));
    return true;
}

void ChatClient::leave()
{
    if (!m_socket.Connected())
        return;
    send(protocol::leaveMessage());
    m_socket.Socket()->flush(kLeaveFlushMs);
}

} // namespace client
