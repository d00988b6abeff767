// Keeping order in a room: the ChatServer's side of Moderation. Everything a
// kick, a ban, a mute or the lock does on the wire is here, so that it is the
// same from the host's window and from lanchat-server's control socket, and
// reaches old peers as plain host's lines and the end of their connection.

#include "ChatServer.h"

#include "ModerationTexts.h"

#include <algorithm>

namespace server {

namespace {

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// `reason` cut to ChatServer::kMaxReasonBytes without splitting a Big5
// character (a lead byte 0x81–0xFE takes the byte after it), on one line.
std::string shortReason(const std::string &reason)
{
    // `end` moves on by whole characters, so the cut never falls between the two bytes of one.
    // With a limit of 5 and three two-byte characters it goes 0, 2, 4; the third would end at 6,
    // so 4 bytes are kept.
    std::size_t end = 0;
    while (end < reason.size()) {
        const auto lead = static_cast<unsigned char>(reason[end]);
        const std::size_t length = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
        // The second test drops a lead byte that ends the reason with nothing after it; left in,
        // it would pair up with whatever text is put behind the reason.
        if (end + length > ChatServer::kMaxReasonBytes || end + length > reason.size())
            break;
        end += length;
    }
    return protocol::singleLine(reason.substr(0, end));
}

} // namespace

// A linear search over the open sockets. What it finds may already be closing, so callers test
// connected() themselves; an unknown id gives nullptr.
net::Connection *ChatServer::connectionById(std::uint64_t id) const
{
    for (int i = 0; i < m_socket.ActiveConnections(); ++i)
        if (m_socket.Connections(i)->id() == id)
            return m_socket.Connections(i);
    return nullptr;
}

// Lists the connections that are both open and joined, in the socket's order, with the name and
// address of each one's latest join. A connection that has not joined yet is left out.
std::vector<ChatServer::Participant> ChatServer::participants() const
{
    std::vector<Participant> out;
    for (int i = 0; i < m_socket.ActiveConnections(); ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        const TClientTable *joined = m_table.latestJoin(connection->id());
        if (!connection->connected() || !joined)
            continue;
        out.push_back({connection->id(), joined->UserName, joined->FromAddr,
                       isHostConnection(*connection), m_moderation.muted(connection->id())});
    }
    return out;
}

// Several connections can hold one nickname, so the address recorded at the join decides between
// them. The first open holder that matches wins.
std::optional<std::uint64_t> ChatServer::participantAt(const std::string &nickname,
                                                       const std::string &address) const
{
    for (const std::uint64_t holder : m_table.holders(nickname)) {
        const net::Connection *connection = connectionById(holder);
        const TClientTable *joined = m_table.latestJoin(holder);
        if (connection && connection->connected() && joined && joined->FromAddr == address)
            return holder;
    }
    return std::nullopt;
}

// Sends to every open connection, joined or not, except the one with id `except`. The line is not
// handed to m_history, so later joiners are not sent it.
void ChatServer::hostLineToAll(const std::string &text, std::uint64_t except)
{
    // After every line and list owed this turn, as the host's own line would
    // come: nobody reads of a kick before the lines said ahead of it.
    if (m_listTimer.isActive())
        BoardCast();
    else
        flushLines();
    const QByteArray message =
        bytesOf(protocol::chatLineMessage(protocol::composeChatLine(protocol::kHostSpeaker, text)));
    for (int i = 0; i < m_socket.ActiveConnections(); ++i) {
        net::Connection *connection = m_socket.Connections(i);
        if (connection->connected() && connection->id() != except)
            connection->send(message);
    }
    m_relay.queued();
}

void ChatServer::tellModerated(ModerationRecord record)
{
    if (m_observer)
        m_observer->moderated(record);
}

// Both out parameters are set even when the answer is false, and either may then be null: use them
// only after true.
bool ChatServer::orderable(std::uint64_t id, net::Connection *&connection,
                           const TClientTable *&joined) const
{
    connection = connectionById(id);
    joined = m_table.latestJoin(id);
    return connection && connection->connected() && joined;
}

ChatServer::Outcome ChatServer::kick(std::uint64_t id, const std::string &reason)
{
    net::Connection *connection = nullptr;
    const TClientTable *joined = nullptr;
    if (!orderable(id, connection, joined))
        return Outcome::NotFound;
    if (isHostConnection(*connection))
        return Outcome::Host;
    // A copy, because `joined` points into m_table and connectionGone() removes that entry, while
    // the name and address are still needed for the observer after the close.
    const TClientTable record = *joined;
    const std::string why = shortReason(reason);
    hostLineToAll(protocol::kickedText(record.UserName, why));
    // The close path writes what is queued first: the line reaches the peer,
    // then its connection ends.
    connection->close(net::EndReason::Closed);
    // hostLineToAll() may just have sent the owed list and stopped its timer, with this
    // participant still in it. A new list is therefore owed now that the connection is closed.
    scheduleBoardCast();
    tellModerated({ModerationRecord::Order::Kick, id, record.UserName, record.FromAddr, why, {}});
    return Outcome::Done;
}

// Works in three passes: collect, announce, close. Everyone leaving is still connected while the
// lines go out, so each reads them all, and no connection is closed while the socket's list is
// being walked by index. Returns the connections closed, not the names announced: three
// connections of which two had joined give two lines and 3.
int ChatServer::removeAddress(const std::string &address,
                              std::optional<std::chrono::seconds> length, const std::string &reason)
{
    std::vector<net::Connection *> leaving;
    for (int i = 0; i < m_socket.ActiveConnections(); ++i) {
        net::Connection *connection = m_socket.Connections(i);
        if (connection->connected() && connection->peerAddress() == address &&
            !isHostConnection(*connection))
            leaving.push_back(connection);
    }
    for (net::Connection *connection : leaving)
        if (const TClientTable *joined = m_table.latestJoin(connection->id()))
            hostLineToAll(protocol::bannedText(joined->UserName, length, reason));
    for (net::Connection *connection : leaving)
        connection->close(net::EndReason::Closed);
    if (!leaving.empty())
        scheduleBoardCast();
    return static_cast<int>(leaving.size());
}

ChatServer::Outcome ChatServer::ban(std::uint64_t id, std::optional<std::chrono::seconds> length,
                                    const std::string &reason)
{
    net::Connection *connection = nullptr;
    const TClientTable *joined = nullptr;
    if (!orderable(id, connection, joined))
        return Outcome::NotFound;
    // The ban falls on the address, so a guest who shares the host's address can't be banned
    // either. A zero m_hostPort means that no host is set, and the address is then not compared.
    if (isHostConnection(*connection) || (m_hostPort != 0 && joined->FromAddr == m_hostAddress))
        return Outcome::Host;
    const TClientTable record = *joined;
    const std::string why = shortReason(reason);
    // Recorded before anyone is closed, so that a peer connecting again meets the ban in
    // ServerSocket1ClientConnect(). removeAddress() then ends every connection from the address,
    // not just the one ordered.
    m_moderation.ban(record.FromAddr, record.UserName, length);
    removeAddress(record.FromAddr, length, why);
    tellModerated(
        {ModerationRecord::Order::Ban, id, record.UserName, record.FromAddr, why, length});
    return Outcome::Done;
}

// Nobody has to be at the address: the ban is then recorded with an empty nickname and `*closed`
// is 0. On Outcome::Host `closed` is left untouched.
ChatServer::Outcome ChatServer::banAddress(const std::string &address,
                                           std::optional<std::chrono::seconds> length,
                                           const std::string &reason, int *closed)
{
    if (m_hostPort != 0 && address == m_hostAddress)
        return Outcome::Host;
    // The ban list names whoever was at the address.
    std::string nickname;
    for (const Participant &participant : participants())
        if (participant.address == address && !participant.host) {
            nickname = participant.nickname;
            break;
        }
    const std::string why = shortReason(reason);
    m_moderation.ban(address, nickname, length);
    const int ended = removeAddress(address, length, why);
    if (closed)
        *closed = ended;
    // Id 0, as the order was aimed at an address and not at one connection.
    tellModerated({ModerationRecord::Order::Ban, 0, nickname, address, why, length});
    return Outcome::Done;
}

// Only the observer hears of it; nothing is sent to the room.
ChatServer::Outcome ChatServer::unban(const std::string &address)
{
    if (!m_moderation.unban(address))
        return Outcome::NotFound;
    tellModerated({ModerationRecord::Order::Unban, 0, {}, address, {}, {}});
    return Outcome::Done;
}

ChatServer::Outcome ChatServer::mute(std::uint64_t id)
{
    net::Connection *connection = nullptr;
    const TClientTable *joined = nullptr;
    if (!orderable(id, connection, joined))
        return Outcome::NotFound;
    if (isHostConnection(*connection))
        return Outcome::Host;
    if (m_moderation.muted(id))
        return Outcome::Unchanged;
    const TClientTable record = *joined;
    // The address and nickname go in with the id. The join handler hands the same three to
    // m_moderation.joined() and calls tellMuted() when that returns true.
    m_moderation.mute(id, record.FromAddr, record.UserName);
    // The muted participant is left out here because tellMuted() sends it a text of its own.
    hostLineToAll(protocol::mutedText(record.UserName), id);
    tellMuted(*connection);
    tellModerated({ModerationRecord::Order::Mute, id, record.UserName, record.FromAddr, {}, {}});
    return Outcome::Done;
}

void ChatServer::tellMuted(net::Connection &connection)
{
    connection.send(protocol::chatLineMessage(
        protocol::composeChatLine(protocol::kHostSpeaker, protocol::kMutedYou)));
}

// Needs no test for the host, since mute() refuses it. The line goes to the whole room, the
// unmuted participant included, which gets no separate text.
ChatServer::Outcome ChatServer::unmute(std::uint64_t id)
{
    net::Connection *connection = nullptr;
    const TClientTable *joined = nullptr;
    if (!orderable(id, connection, joined))
        return Outcome::NotFound;
    const TClientTable record = *joined;
    if (!m_moderation.unmute(id, record.FromAddr, record.UserName))
        return Outcome::Unchanged;
    hostLineToAll(protocol::unmutedText(record.UserName));
    tellModerated({ModerationRecord::Order::Unmute, id, record.UserName, record.FromAddr, {}, {}});
    return Outcome::Done;
}

ChatServer::Outcome ChatServer::setLocked(bool locked)
{
    // An order that changes nothing stops here, so neither the observer nor m_lockChanged hears of
    // a change that did not happen.
    if (m_moderation.locked() == locked)
        return Outcome::Unchanged;
    m_moderation.setLocked(locked);
    tellModerated({locked ? ModerationRecord::Order::Lock : ModerationRecord::Order::Unlock,
                   0,
                   {},
                   {},
                   {},
                   {}});
    if (m_lockChanged)
        m_lockChanged(locked);
    return Outcome::Done;
}

// The join handler calls this before claimNickname(), so a joiner kept out by the lock can't first
// close an older connection holding its nickname. On false the joiner has been told and closed,
// and the caller must stop there.
bool ChatServer::admitJoin(net::Connection &joiner, const std::string &nickname,
                           const std::string &address)
{
    // Whoever is in the room stays in it, a second join on its connection
    // too; the host's own connection is never locked out of its room.
    if (!m_moderation.locked() || isHostConnection(joiner) || m_table.latestJoin(joiner.id()))
        return true;
    if (m_observer)
        m_observer->joinRefused(joiner.id(), nickname, address, RoomObserver::Refusal::Locked);
    joiner.send(protocol::chatLineMessage(protocol::kRoomLocked));
    joiner.close(net::EndReason::Closed);
    return false;
}

// Runs before any join has been read, so the observer gets an empty nickname. The line is queued
// ahead of the close, which writes it out before the connection ends.
void ChatServer::ServerSocket1ClientConnect(net::Connection *connection)
{
    const std::string &address = connection->peerAddress();
    const std::optional<Moderation::Ban> ban = m_moderation.banOf(address);
    if (!ban)
        return;
    if (m_observer)
        m_observer->joinRefused(connection->id(), {}, address, RoomObserver::Refusal::Banned);
    connection->send(protocol::chatLineMessage(protocol::addressBannedText(ban->left)));
    connection->close(net::EndReason::Closed);
}

void ChatServer::roomClosed()
{
    // Read before clear(), which wipes the state; the callback is then called only if the room
    // really was locked.
    const bool wasLocked = m_moderation.locked();
    m_moderation.clear();
    if (wasLocked && m_lockChanged)
        m_lockChanged(false);
}

} // namespace server
