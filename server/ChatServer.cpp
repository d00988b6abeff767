#include "ChatServer.h"

#include "Extension.h"
#include "OnlineList.h"

#include <algorithm>
#include <unordered_set>

namespace server {

namespace {
// "10 s", or "250 ms" for a duration that is not whole seconds.
std::string durationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

ChatServer::ChatServer(net::TServerSocket &socket, Relay &relay, protocol::ErrorReport &report)
    : m_socket(socket), m_relay(relay), m_report(report)
{
    // A zero interval fires once the events of this turn have been handled.
    m_listTimer.setSingleShot(true);
    m_listTimer.setInterval(0);
    QObject::connect(&m_listTimer, &QTimer::timeout, [this] { listDue(); });
    // Every connection there as a turn's lines go out gets them live.
    // The lines are numbered as they go out; TLS participants are told the
    // numbers right before them.
    m_relay.setFlushing([this] {
        const auto [first, count] = m_history.relayed(m_relay.relayed());
        if (!m_admitted.empty() && count > 0)
            m_relay.setSecurePrefix(bytesOf(protocol::lineNumbersMessage(first, count)));
    });
}

void ChatServer::setFloodLimit(int messages, std::chrono::milliseconds window)
{
    m_floodMessages = messages;
    m_floodWindow = window;
}

void ChatServer::connectionGone(std::uint64_t id)
{
    // A participant that went without its leave (a crash, a killed program, a
    // lost network) leaves everyone's list as a leave does, in the list this
    // turn owes anyway.
    const bool listed = m_table.latestJoin(id) != nullptr;
    m_table.remove(id);
    m_junk.erase(id);
    m_admitted.erase(id);
    m_resumeFrom.erase(id);
    m_moderation.connectionGone(id);
    if (listed && !m_listTimer.isActive()) {
        m_listIfChanged = true;
        oweList();
    }
}

void ChatServer::ADDList(const std::string &nickname, const std::string &address,
                         std::uint64_t handle)
{
    m_table.add({nickname, address, handle});
}

std::string ChatServer::GetOnlineList() const { return protocol::writeOnlineList(onlineItems()); }

std::vector<std::string> ChatServer::onlineItems() const
{
    std::unordered_set<std::uint64_t> open;
    const int count = m_socket.ActiveConnections();
    open.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        if (connection->connected())
            open.insert(connection->id());
    }
    return m_table.onlineItems(open);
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
        // The answer, not a failure: the peer is gone (getpeername failed), so
        // this is no connection of the host's.
        return false;
    }
}

void ChatServer::ServerSocket1ClientRead(net::Connection *readable)
{
    const bool secure = readable->secure();
    if (!secure && !m_access.admitsPlain()) {
        refusePlain(*readable);
        return;
    }
    const QPointer<net::Connection> connection(readable);
    std::vector<protocol::Fields> messages;
    const bool withinLimit = readable->receiveMessages(messages);

    for (const protocol::Fields &message : messages) {
        // After a leave the connection is gone; what followed it is dropped.
        if (!connection || !connection->receiving())
            return;
        if (secure && m_admitted.count(connection->id()) == 0) {
            if (!admit(*connection, message))
                return;
            continue;
        }
        // Each message on its own: a malformed one is reported and the rest
        // of the read is still handled.
        try {
            handleMessage(connection, message);
        } catch (...) {
            malformed(connection, protocol::currentExceptionText());
        }
    }
    if (!withinLimit && connection)
        connection->fail(net::ErrorEvent::Receive, EMSGSIZE, net::EndReason::ReceiveLimit);
}

void ChatServer::reportSafely(const std::string &text)
{
    // As the guard of every handler does: a report that fails is not a reason
    // to stop handling the read (the text then goes to standard error).
    protocol::reportSafely(&m_report, text);
}

void ChatServer::malformed(net::Connection *connection, const std::string &text)
{
    if (!connection->receiving())
        return;
    if (m_junk[connection->id()].note(JunkCounter::Clock::now(), m_floodMessages, m_floodWindow)) {
        // Reported once; nothing more is read from it.
        const std::string address = connection->peerAddress();
        const std::string flood =
            protocol::floodText(address, m_floodMessages, durationText(m_floodWindow));
        reportFor(*connection, flood);
        connection->close(net::EndReason::Flood);
        m_junk.erase(connection->id());
        scheduleBoardCast();
        return;
    }
    reportFor(*connection, text);
}

void ChatServer::reportFor(const net::Connection &connection, const std::string &text)
{
    if (!m_observer) {
        reportSafely(text);
        return;
    }
    const TClientTable *joined = m_table.latestJoin(connection.id());
    m_observer->connectionError(connection.id(), joined ? joined->UserName : std::string(),
                                joined ? joined->FromAddr : connection.peerAddress(), text);
}

void ChatServer::handleMessage(net::Connection *connection, const protocol::Fields &fields)
{
    switch (protocol::messageCode(fields)) {
    case protocol::kJoin: {
        const std::uint64_t handle = connection->id();
        const std::string &nickname = protocol::field(fields, 1);
        const std::string address = connection->remoteAddress();
        if (nickname.size() > m_maxNicknameBytes) {
            if (m_observer)
                m_observer->joinRefused(handle, nickname.substr(0, m_maxNicknameBytes), address,
                                        RoomObserver::Refusal::TooLong);
            return;
        }
        // No nickname carries the list's separator, the host's own neither:
        // the address after it is the server's to tell.
        if (protocol::holdsFromMark(nickname)) {
            if (m_observer)
                m_observer->joinRefused(handle, nickname, address, RoomObserver::Refusal::FromMark);
            return;
        }
        if (nickname.starts_with(protocol::kHostMarker) && !isHostConnection(*connection)) {
            if (m_observer)
                m_observer->joinRefused(handle, nickname, address, RoomObserver::Refusal::HostMark);
            return;
        }
        if (!admitJoin(*connection, nickname, address))
            return;
        if (!claimNickname(*connection, nickname, address))
            return;
        if (!m_table.latestJoin(handle) &&
            (m_history.capacity() > 0 || m_resumeFrom.count(handle) > 0))
            m_historyOwed.emplace_back(connection);
        ADDList(nickname, address, handle);
        if (m_moderation.joined(handle, address, nickname))
            tellMuted(*connection);
        if (m_observer)
            m_observer->joined(*m_table.latestJoin(handle));
        scheduleBoardCast();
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
        // A muted participant's lines go nowhere; it was told once.
        if (m_moderation.muted(connection->id()))
            return;
        std::string said = protocol::composeChatLine(name, line);
        const QByteArray message = bytesOf(protocol::chatLineMessage(said));
        // A list owed from earlier in this turn goes out first: whoever joined
        // before this line is in the list before the line arrives, as peers
        // that tell joins from list changes expect.
        if (m_listTimer.isActive())
            BoardCast();
        m_relay.add(*connection, message);
        m_history.said(std::move(said), message.size());
        return;
    }
    case protocol::kResume:
        // Inside TLS only (a plain connection's messages beyond the five are
        // ignored, as an older server ignores them), before the first join.
        if (connection->secure() && !m_table.latestJoin(connection->id())) {
            if (const auto last = protocol::numberField(fields, 1))
                m_resumeFrom[connection->id()] = *last;
        }
        return;
    case protocol::kLeave:
        if (m_observer)
            tellLeave(*connection);
        // The lines spoken before the leave still reach the leaver.
        flushLines();
        // Closing takes it out of the list at once, so the broadcast below
        // already goes without the leaver.
        connection->close(net::EndReason::Left);
        scheduleBoardCast();
        return;
    default:
        return;
    }
}

bool ChatServer::admit(net::Connection &connection, const protocol::Fields &fields)
{
    std::optional<protocol::ClientHello> hello;
    try {
        if (protocol::messageCode(fields) == protocol::kHello)
            hello = protocol::readClientHello(fields);
    } catch (const protocol::ChatError &) {
        // Not even a code: no hello either, refused below.
        hello.reset();
    }
    if (!hello) {
        refuse(connection, protocol::kRefusedForHello, protocol::kHelloExpected,
               net::kRefusedHello);
        return false;
    }
    if (!m_access.admitsHello(hello->password)) {
        refuse(connection, protocol::kRefusedForPassword,
               hello->password ? protocol::kPasswordWrong : protocol::kPasswordNeeded,
               net::kRefusedPassword);
        return false;
    }
    m_admitted.insert(connection.id());
    connection.send(protocol::serverHelloMessage(std::min(hello->version, protocol::kExtensionVersion),
                                                 std::string(protocol::kFeaturePlainCount) + ',' +
                                                     std::string(protocol::kFeatureResume)));
    return true;
}

void ChatServer::refuse(net::Connection &connection, std::string_view reason,
                        std::string_view text, int code)
{
    connection.send(protocol::refusalMessage(reason, text));
    connection.close(net::EndReason::Refused, code);
}

void ChatServer::refusePlain(net::Connection &connection)
{
    // Nothing of it is read: the close drops what it sent.
    connection.send(protocol::chatLineMessage(m_access.password ? protocol::kPlainRefusedForPassword
                                                                : protocol::kPlainRefused));
    connection.close(net::EndReason::PlainRefused);
}

bool ChatServer::claimNickname(net::Connection &joiner, const std::string &nickname,
                               const std::string &address)
{
    std::vector<std::uint64_t> holders = m_table.holders(nickname);
    std::erase(holders, joiner.id());
    if (holders.empty())
        return true;
    // Rare (a clash of names): the connections are looked up one by one. The
    // host's own connection is never kept out of its own room: whoever holds
    // its nickname gives it up.
    const bool host = isHostConnection(joiner);
    std::vector<net::Connection *> ghosts;
    for (const std::uint64_t holder : holders) {
        const TClientTable *record = m_table.latestJoin(holder);
        net::Connection *connection = nullptr;
        for (int i = 0; i < m_socket.ActiveConnections() && !connection; ++i)
            if (m_socket.Connections(i)->id() == holder)
                connection = m_socket.Connections(i);
        // One that is closing holds nothing any more.
        if (!connection || !connection->connected())
            continue;
        if (host || (record && record->FromAddr == address)) {
            ghosts.push_back(connection);
            continue;
        }
        if (m_observer)
            m_observer->joinRefused(joiner.id(), nickname, address, RoomObserver::Refusal::Taken);
        joiner.send(protocol::chatLineMessage(protocol::nicknameTakenText(nickname)));
        joiner.close(net::EndReason::Closed);
        return false;
    }
    for (net::Connection *ghost : ghosts) {
        if (m_observer)
            m_observer->tookOver({nickname, address, joiner.id()}, ghost->id());
        ghost->close(net::EndReason::Closed);
    }
    return true;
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
            // The answer, not a failure: the peer is gone, and the observer is
            // told that its address is no longer known (empty).
            address.clear();
        }
    }
    m_observer->left(connection.id(), joined ? joined->UserName : std::string(), address);
}

std::size_t ChatServer::plainParticipants() const
{
    std::size_t plain = 0;
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        if (connection->connected() && !connection->secure() &&
            m_table.latestJoin(connection->id()) != nullptr)
            ++plain;
    }
    return plain;
}

void ChatServer::sendListToAll(const QByteArray &message, const QByteArray &secure)
{
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        try {
            net::Connection *connection = m_socket.Connections(i);
            if (!connection->connected())
                continue;
            if (!connection->secure())
                connection->sendList(message);
            else if (m_admitted.count(connection->id()) > 0)
                connection->sendList(secure);
        } catch (...) {
            // One connection's failure never stops the others' delivery; it
            // is reported, and the loop goes on.
            reportSafely(protocol::currentExceptionText());
        }
    }
    m_relay.queued();
}

void ChatServer::scheduleBoardCast()
{
    m_listIfChanged = false;
    oweList();
}

void ChatServer::oweList()
{
    if (m_listTimer.isActive())
        return;
    m_listOwed.start();
    m_listTimer.start(0);
}

bool ChatServer::joinsInFlight() const
{
    // Connections are listed in accept order and their ids grow with it: the
    // newcomers since the last list are at the end.
    for (int i = m_socket.ActiveConnections() - 1; i >= 0; --i) {
        const net::Connection *connection = m_socket.Connections(i);
        if (connection->id() <= m_listedUpTo)
            break;
        if ((connection->connected() || connection->opening()) &&
            !m_table.latestJoin(connection->id()))
            return true;
    }
    return false;
}

void ChatServer::listDue()
{
    // A room that many join at once (everybody's program started after a
    // break) would otherwise get a list per turn, each to everyone: lists of
    // thousands to thousands, most of them out of date at once, and while the
    // server writes them it accepts nobody. In a room that large, while
    // connections that came since the last list have still to join, and for
    // no longer than the join batch wait, the list waits and takes in their joins too.
    // A smaller room gets its list at the end of the turn: there a list costs
    // next to nothing.
    if (m_socket.ActiveConnections() >= kJoinBatchFrom &&
        m_listOwed.elapsed() < m_joinBatchWait.count() && joinsInFlight()) {
        m_listTimer.start(static_cast<int>(kJoinBatchCheck.count()));
        return;
    }
    BoardCast();
}

void ChatServer::flushOwed()
{
    if (m_listTimer.isActive())
        BoardCast();
    else
        flushLines();
}

void ChatServer::BoardCast()
{
    flushLines();
    m_listTimer.stop();
    const bool onlyIfChanged = std::exchange(m_listIfChanged, false);
    const std::vector<std::string> items = onlineItems();
    std::string list = protocol::writeOnlineList(items);
    if (onlyIfChanged && list == m_lastList)
        return;
    // Built once and shared by every connection's queue: each gets the list as
    // it stood at this moment.
    const int count = m_socket.ActiveConnections();
    if (count > 0)
        m_listedUpTo = std::max(m_listedUpTo, m_socket.Connections(count - 1)->id());
    const QByteArray message = bytesOf(protocol::onlineListMessage(list));
    // TLS participants get the count with the list, one buffer shared by all
    // of them as the list is; made only when there are any.
    QByteArray secure;
    if (!m_admitted.empty())
        secure = message + bytesOf(protocol::plainCountMessage(plainParticipants()));
    sendListToAll(message, secure);
    m_lastList = std::move(list);
    sendHistory();
    if (m_listSent)
        m_listSent(items.size());
}

void ChatServer::tellEveryone(std::string_view line)
{
    // One buffer, shared by every connection's queue.
    const QByteArray message = bytesOf(protocol::chatLineMessage(line));
    const int count = m_socket.ActiveConnections();
    for (int i = 0; i < count; ++i) {
        net::Connection *connection = m_socket.Connections(i);
        if (connection->connected())
            connection->send(message);
    }
    m_relay.queued();
}

void ChatServer::sendHistory()
{
    // Joiners of one burst missed the same lines: they share one buffer, made
    // once for each number of lines missed.
    QByteArray shared;
    std::size_t sharedMissed = 0;
    for (const QPointer<net::Connection> &joiner : std::exchange(m_historyOwed, {})) {
        if (!joiner || !joiner->connected())
            continue;
        // A program of ours that rejoins gets what was said while it was
        // away, and nothing it had; a newcomer the room's last lines.
        if (const auto resume = m_resumeFrom.find(joiner->id()); resume != m_resumeFrom.end()) {
            joiner->send(m_history.resumeFor(resume->second, joiner->streamStart()));
            m_resumeFrom.erase(resume);
            continue;
        }
        const std::size_t missed = m_history.missedBy(joiner->streamStart());
        if (missed == 0)
            continue;
        if (missed != sharedMissed) {
            shared = m_history.messagesFor(missed);
            sharedMissed = missed;
        }
        joiner->send(shared);
    }
}

void ChatServer::ServerSocket1ClientError(net::Connection *connection, net::ErrorEvent,
                                          int &code)
{
    code = 0;
    // A connection whose TLS handshake failed was nobody's: the list has not
    // changed, and a run of bad handshakes must not send everyone lists.
    if (connection && connection->ending().reason == net::EndReason::Handshake)
        return;
    scheduleBoardCast();
}

} // namespace server
