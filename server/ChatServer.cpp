#include "ChatServer.h"

#include "OnlineList.h"

#include <unordered_set>

namespace server {

namespace {
QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

ChatServer::ChatServer(net::TServerSocket &socket, protocol::ErrorReport &report)
    : m_socket(socket), m_report(report)
{
}

void ChatServer::ADDList(const std::string &nickname, const std::string &address,
                         std::uint64_t handle)
{
    m_table.add({nickname, address, handle});
}

std::string ChatServer::GetOnlineList() const
{
    std::unordered_set<std::uint64_t> open;
    const int count = m_socket.ActiveConnections();
    open.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        if (connection->connected())
            open.insert(connection->id());
    }
    return protocol::writeOnlineList(m_table.onlineItems(open));
}

void ChatServer::setHostPeer(const std::string &address, quint16 port)
{
    m_hostAddress = address;
    m_hostPort = port;
}

bool ChatServer::isHostConnection(const net::Connection &connection) const
{
    if (m_hostPort == 0 || connection.remotePort() != m_hostPort)
        return false;
    try {
        return connection.remoteAddress() == m_hostAddress;
    } catch (const protocol::ChatError &) {
        return false;
    }
}

void ChatServer::ServerSocket1ClientRead(net::Connection *readable)
{
    const QPointer<net::Connection> connection(readable);
    std::vector<protocol::Fields> messages;
    const bool withinLimit = readable->receiveMessages(messages);

    for (const protocol::Fields &message : messages) {
        // After a leave the connection is gone; what followed it is dropped.
        if (!connection || !connection->connected())
            return;
        // Each message on its own: a malformed one is reported and the rest
        // of the read is still handled.
        protocol::guarded(&m_report, [&] { handleMessage(connection, message); });
    }
    if (!withinLimit && connection)
        connection->fail(net::ErrorEvent::Receive, EMSGSIZE);
}

void ChatServer::handleMessage(net::Connection *connection, const protocol::Fields &fields)
{
    switch (protocol::messageCode(fields)) {
    case protocol::kJoin: {
        const std::uint64_t handle = connection->id();
        const std::string &nickname = protocol::field(fields, 1);
        const std::string address = connection->remoteAddress();
        if (nickname.starts_with(protocol::kHostMarker) && !isHostConnection(*connection)) {
            if (m_observer)
                m_observer->joinRefused(handle, nickname, address);
            return;
        }
        ADDList(nickname, address, handle);
        if (m_observer)
            m_observer->joined(m_table.records().back());
        BoardCast();
        return;
    }
    case protocol::kSay: {
        // A say whose line is missing (nothing was left of it after trimming) is
        // dropped without a word: programs that speak this protocol send one for
        // every SAY on an empty box, and it is no fault to report.
        if (fields.size() < 3 || protocol::isBlank(fields[2]))
            return;
        const std::string &speaker = protocol::field(fields, 1);
        const std::string &line = protocol::field(fields, 2);
        std::string_view name;
        if (speaker == protocol::kHostSpeaker && isHostConnection(*connection))
            name = protocol::kHostSpeaker;
        else if (const TClientTable *joined = m_table.latestJoin(connection->id()))
            name = joined->UserName;
        else
            return;
        const QByteArray message =
            bytesOf(protocol::chatLineMessage(protocol::composeChatLine(name, line)));
        sendToAll([&] { return message; });
        return;
    }
    case protocol::kLeave:
        if (m_observer)
            tellLeave(*connection);
        // Closing takes it out of the list at once, so the broadcast below
        // already goes without the leaver.
        connection->close();
        BoardCast();
        return;
    default:
        return;
    }
}

void ChatServer::tellLeave(const net::Connection &connection)
{
    const TClientTable *joined = m_table.latestJoin(connection.id());
    std::string address;
    if (joined) {
        address = joined->FromAddr;
    } else {
        try {
            address = connection.remoteAddress();
        } catch (const protocol::ChatError &) {
        }
    }
    m_observer->left(connection.id(), joined ? joined->UserName : std::string(), address);
}

void ChatServer::sendToAll(const std::function<QByteArray()> &message)
{
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        try {
            net::Connection *connection = m_socket.Connections(i);
            if (connection->connected())
                connection->send(message());
        } catch (...) {
            // One connection's failure never stops the others' delivery.
        }
    }
}

void ChatServer::BoardCast()
{
    // The list is built once and built again only if a connection came or went
    // during the loop, so every connection gets the list as it stands.
    QByteArray message;
    std::uint64_t builtAt = 0;
    bool built = false;
    sendToAll([&] {
        if (!built || builtAt != m_socket.generation()) {
            builtAt = m_socket.generation();
            message = bytesOf(protocol::onlineListMessage(GetOnlineList()));
            built = true;
        }
        return message;
    });
}

void ChatServer::ServerSocket1ClientError(net::Connection *, net::ErrorEvent, int &code)
{
    if (code == net::kEmptyAddress)
        m_report.inform(std::string(protocol::kCannotConnect));
    code = 0;
    BoardCast();
}

} // namespace server
