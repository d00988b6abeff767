#pragma once

// The chat server's handling of its connections: joins recorded in the client
// table, lines relayed to every connection, the online list broadcast after the
// joins, leaves and socket errors.
//
// The online list owed for everything that happened in one turn of the event
// loop goes out once, at the end of that turn (or before the next chat line of
// the turn, so that a line never comes ahead of the list that shows who joined
// before it): a burst of joins costs one list per connection, not one per join. Each connection
// holds at most one list that has not started going out, and a newer list replaces it; chat lines
// are never held back, merged or reordered.
//
// A connection that sends more than a set number of malformed messages in a
// short time is closed as a flood, reported once. When a connection goes, its
// records are freed.
//
// A line is relayed under the nickname of its connection's latest join, never
// under the speaker the message names: nobody can speak under another's name.
// One nickname is one person: a join whose nickname a participant at another
// address holds is refused (the joiner is told why, then closed); held at the
// same address, by a ghost of a reconnect, the new connection takes it over and
// the old one is closed. The host's own connection takes its nickname over from
// anyone. The
// host text "[站長]:" is honoured only from the host's own client connection, and
// a nickname that begins with "[站長]" is refused from everybody else, so no
// remote participant can make a line that reads as the host's.
//
// Who comes in (RoomAccess): a plain connection to a room that admits none
// is told why in a chat line that every program shows, and closed, before
// anything of it is read. A TLS connection is nobody's until its hello
// (protocol/Extension.h) is taken: it is sent no list and no line, and
// anything else than the hello first, or a wrong password, is answered with a
// refusal and closed. An admitted TLS participant gets each online list with
// the count of plain participants in it after it.

#include "ClientTable.h"
#include "ErrorReport.h"
#include "Protocol.h"
#include "RoomAccess.h"
#include "ServerSocket.h"

#include "History.h"
#include "JunkCounter.h"
#include "Moderation.h"
#include "Relay.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server {

// Told of each join the server records or refuses and of each leave, as they
// happen; for an onlooker such as a log. It only listens: nothing it does
// changes what the server does.
// Thread: called on the Room's thread.
class RoomObserver {
public:
    enum class Refusal {
        // A nickname that begins with the host's mark, from a connection that
        // is not the host's own.
        HostMark,
        // A nickname longer than the server takes (ChatServer::kMaxNicknameBytes).
        TooLong,
        // A nickname holding the online list's separator "來自:" (or "來自："),
        // with which it could show an address that is not its own.
        FromMark,
        // A nickname a participant at another address holds: the joiner is
        // told so and its connection closed.
        Taken,
        // A connection from a banned address, told so and closed as it comes
        // (no nickname yet).
        Banned,
        // A join while the room is locked, told so and closed.
        Locked,
    };

    virtual ~RoomObserver() = default;
    virtual void joined(const TClientTable &record) = 0;
    // A join took over its nickname from `old`, an earlier connection from
    // the same address (a reconnect while its ghost was still listed), which
    // is closed.
    virtual void tookOver(const TClientTable & /*record*/, std::uint64_t /*old*/) {}
    // `nickname` is cut to the longest the server takes.
    virtual void joinRefused(std::uint64_t connection, const std::string &nickname,
                             const std::string &address, Refusal why) = 0;
    // A leave message. `nickname` is the connection's latest join, empty when it
    // never joined; `address` is empty when the peer's is no longer known.
    virtual void left(std::uint64_t connection, const std::string &nickname,
                      const std::string &address) = 0;
    // A connection has ended (told by the Room, once for every connection
    // however it ended, while its nickname is still known: empty when it never
    // joined). `ending` says why, with the figures of the limit that ended
    // it, for the observer to word.
    virtual void ended(std::uint64_t /*connection*/, const std::string & /*nickname*/,
                       const std::string & /*address*/, const net::Ending & /*ending*/)
    {
    }
    // At the end of a close, a connection is cut with `unsent` bytes that never
    // left (told by the Room before the connection is closed).
    virtual void cutAtClose(std::uint64_t /*connection*/, const std::string & /*nickname*/,
                            const std::string & /*address*/, std::int64_t /*unsent*/)
    {
    }
    // An error in what a connection sent (a malformed message, a flood), with
    // whose it was: `nickname` is its latest join (empty when it never joined).
    // With an observer, such an error is told here instead of to the error
    // report, so that it is told once.
    virtual void connectionError(std::uint64_t connection, const std::string &nickname,
                                 const std::string &address, const std::string &text) = 0;
    // An order of keeping order was carried out (a kick, a ban, a mute, the lock).
    virtual void moderated(const ModerationRecord & /*record*/) {}
};

// Thread: lives in a Room and runs on the Room's thread (the server thread in
// host mode, the main thread in lanchat-server), one event at a time.
class ChatServer {
public:
    // The longest an owed list waits for the joins of connections that have
    // just arrived: a burst of a thousand or ten thousand connects and joins
    // is taken in within it, and a lone connection that never joins holds a
    // list back once, by no more than this.
    static constexpr std::chrono::milliseconds kJoinBatch{500};
    // Connections from which on lists wait for joins in flight: a list of 256
    // to 256 is under 2 MB, a list of 10,000 to 10,000 a quarter of a gigabyte.
    static constexpr int kJoinBatchFrom = 256;
    // How often a waiting list looks again whether the newcomers have joined.
    static constexpr std::chrono::milliseconds kJoinBatchCheck{5};

    // The longest nickname a join may carry. The dialog takes 64 characters,
    // at most 128 bytes in Big5; every participant's nickname goes into every
    // online list, so a peer with nicknames of kilobytes could make the list
    // too big for the others' receive limit and empty the room.
    static constexpr std::size_t kMaxNicknameBytes = 256;

    // Keeps its references only: whoever owns the sockets binds their events
    // to the handlers below. Chat lines go out through `relay`.
    ChatServer(net::TServerSocket &socket, Relay &relay, protocol::ErrorReport &report);

    void ADDList(const std::string &nickname, const std::string &address, std::uint64_t handle);
    std::string GetOnlineList() const;

    // The server socket's read event.
    void ServerSocket1ClientRead(net::Connection *connection);
    // Sends the online list as it stands to every connection, now.
    void BoardCast();
    // Queues one chat line of the server's own (a 6002 with `line`) to every
    // connection, after whatever is queued already.
    void tellEveryone(std::string_view line);
    // Relays the chat lines of this turn to every connection now.
    void flushLines() { m_relay.flush(); }
    // Sends at once what this turn owes: its chat lines and, when owed, the
    // online list.
    void flushOwed();
    // The list is owed: BoardCast runs once at the end of this turn of the event
    // loop, however often this is called meanwhile. In a room of
    // kJoinBatchFrom connections or more, while connections that arrived since
    // the last list have not joined yet, it waits for their joins, up to
    // kJoinBatch after it was first owed (a chat line sends it at once: the
    // line goes after it).
    void scheduleBoardCast();
    // How long an owed list waits for joins in flight; kJoinBatch unless set.
    // A test on a slow machine sets a longer wait where a wave of joins must
    // land within it.
    void setJoinBatchWait(std::chrono::milliseconds wait) { m_joinBatchWait = wait; }
    // A connection has gone (the server socket's connectionEnded): its records
    // and counters are freed.
    void connectionGone(std::uint64_t id);
    // The error event of the server socket's connections: every socket error
    // is cleared (so none becomes an exception) and followed by a broadcast,
    // but for a failed TLS handshake, which was nobody's in the list.
    void ServerSocket1ClientError(net::Connection *connection, net::ErrorEvent event, int &code);

    // The host's own client connection, known by the address and port it
    // connects from.
    void setHostPeer(const std::string &address, quint16 port);
    bool isHostConnection(const net::Connection &connection) const;

    void setAccess(RoomAccess access) { m_access = std::move(access); }
    const RoomAccess &access() const { return m_access; }
    // A participant's connection: plain, or TLS with its hello taken.
    bool admitted(const net::Connection &connection) const
    {
        return !connection.secure() || m_admitted.count(connection.id()) > 0;
    }

    void setObserver(RoomObserver *observer) { m_observer = observer; }
    // Called after each broadcast with the number of participants in the list.
    void setListSent(std::function<void(std::size_t online)> listSent)
    {
        m_listSent = std::move(listSent);
    }

    const JoinTable &table() const { return m_table; }
    // The last lines, for those who join later.
    History &history() { return m_history; }

    // Keeping order (ChatModeration.cpp): the rules of Moderation, enforced
    // on every peer, old programs of this protocol too, which see nothing but
    // the host's lines and the end of a connection. A participant is a
    // connection that is connected and has joined; the host's own connection
    // is never kicked, banned or muted, and its address never banned.
    struct Participant {
        std::uint64_t id = 0;
        std::string nickname;
        std::string address;
        bool host = false;
        bool muted = false;
    };
    enum class Outcome {
        Done,
        // No such participant (it has gone), or no such ban.
        NotFound,
        // The host's own connection or address.
        Host,
        // Muted already, not muted, locked already, not locked.
        Unchanged,
    };
    // The longest reason a kick or a ban carries: a line, not a letter.
    static constexpr std::size_t kMaxReasonBytes = 300;

    // One per online-list item, in join order.
    std::vector<Participant> participants() const;
    // The connection an online-list item names: a participant that joined as
    // `nickname` (any of its joins) from `address`.
    std::optional<std::uint64_t> participantAt(const std::string &nickname,
                                               const std::string &address) const;
    // Everyone is told, in one host's line; then the participant's connection
    // closes, after what is queued for it (that line among it).
    Outcome kick(std::uint64_t id, const std::string &reason);
    // As kick, and the participant's address is banned for `length` (none:
    // until the room closes); every other connection from that address goes
    // too.
    Outcome ban(std::uint64_t id, std::optional<std::chrono::seconds> length,
                const std::string &reason);
    // Bans `address` whoever is at it; `closed`, when given, says how many
    // connections it ended.
    Outcome banAddress(const std::string &address, std::optional<std::chrono::seconds> length,
                       const std::string &reason, int *closed = nullptr);
    Outcome unban(const std::string &address);
    std::vector<Moderation::Ban> bans() { return m_moderation.bans(); }
    // The participant's lines are dropped from now on; it is told once, alone,
    // and everyone else is told.
    Outcome mute(std::uint64_t id);
    Outcome unmute(std::uint64_t id);
    // While locked, joins are refused with a line that says why; whoever is in
    // the room stays.
    Outcome setLocked(bool locked);
    bool locked() const { return m_moderation.locked(); }
    // Called when the lock changes, with the new state.
    void setLockChanged(std::function<void(bool)> lockChanged)
    {
        m_lockChanged = std::move(lockChanged);
    }
    Moderation &moderation() { return m_moderation; }
    // The server socket's accept: a connection from a banned address is told
    // why and closed at once, before it can read a line of the room.
    void ServerSocket1ClientConnect(net::Connection *connection);
    // The room has closed: its bans, lock and mutes end with it.
    void roomClosed();

    // How many malformed messages within how long make a flood (tests shorten it).
    void setFloodLimit(int messages, std::chrono::milliseconds window);
    // The longest nickname a join may carry (a benchmark lifts it).
    void setNicknameLimit(std::size_t bytes) { m_maxNicknameBytes = bytes; }

private:
    // A message of `connection` could not be handled: reported, and counted
    // towards a flood.
    void malformed(net::Connection *connection, const std::string &text);
    // An error in what `connection` sent, told with whose it was.
    void reportFor(const net::Connection &connection, const std::string &text);
    void reportSafely(const std::string &text);
    void handleMessage(net::Connection *connection, const protocol::Fields &fields);
    // A TLS connection's first message, its hello: true when it is admitted;
    // otherwise it has been refused and closed.
    bool admit(net::Connection &connection, const protocol::Fields &fields);
    void refuse(net::Connection &connection, std::string_view reason, std::string_view text,
                int code);
    // A plain connection to a room that admits none: told why, and closed.
    void refusePlain(net::Connection &connection);
    void tellLeave(const net::Connection &connection);
    // The join of `nickname` from `address` on `joiner` may go ahead: no other
    // connection holds it, or only ones from the same address, which are closed.
    // Otherwise the joiner is told and closed.
    bool claimNickname(net::Connection &joiner, const std::string &nickname,
                       const std::string &address);
    // The lines missed, to each connection whose first join the list just
    // sent shows.
    void sendHistory();
    // Queues the online list `message` on every participant's connection
    // (see net::Connection::sendList); TLS participants get `secure` instead,
    // the list followed by the count of plain participants.
    void sendListToAll(const QByteArray &message, const QByteArray &secure);
    // Participants in the list whose connections are plain.
    std::size_t plainParticipants() const;
    // A join may go ahead as far as the room's order goes (the lock); else the
    // joiner is told why and closed.
    bool admitJoin(net::Connection &joiner, const std::string &nickname,
                   const std::string &address);
    net::Connection *connectionById(std::uint64_t id) const;
    // The participant an order names: its open connection and its join; false
    // when it has none of them (gone, or never joined).
    bool orderable(std::uint64_t id, net::Connection *&connection, const TClientTable *&joined) const;
    // Sends `text` as a host's line to every connection but `except`, after
    // everything owed this turn.
    void hostLineToAll(const std::string &text, std::uint64_t except = 0);
    // Ends every connection from `address` but the host's, each joined one
    // told to everyone first; how many it ended.
    int removeAddress(const std::string &address, std::optional<std::chrono::seconds> length,
                      const std::string &reason);
    void tellModerated(ModerationRecord record);
    // Tells `connection` alone, in a host's line, that its lines go nowhere.
    void tellMuted(net::Connection &connection);
    std::vector<std::string> onlineItems() const;
    // Some connection accepted since the last list was built is connected
    // and has not joined yet.
    bool joinsInFlight() const;
    // The owed list's timer: sends it, or waits a little more for joins.
    void listDue();
    // A list is owed from now on, unless one is owed already.
    void oweList();

    net::TServerSocket &m_socket;
    Relay &m_relay;
    History m_history;
    // Connections whose first join is in the list being built: each gets the
    // lines it missed right after it.
    std::vector<QPointer<net::Connection>> m_historyOwed;
    protocol::ErrorReport &m_report;
    JoinTable m_table;
    std::string m_hostAddress;
    quint16 m_hostPort = 0;
    RoomObserver *m_observer = nullptr;
    std::function<void(std::size_t)> m_listSent;
    QTimer m_listTimer;
    // The list owed is only for a connection that ended: it goes out only if
    // it differs from the last one sent (an error or a cut has usually sent
    // it already).
    bool m_listIfChanged = false;
    std::string m_lastList;
    // Since the owed list was first owed.
    QElapsedTimer m_listOwed;
    std::chrono::milliseconds m_joinBatchWait = kJoinBatch;
    // The newest connection that the last list was built for.
    std::uint64_t m_listedUpTo = 0;
    std::unordered_map<std::uint64_t, JunkCounter> m_junk;
    int m_floodMessages = JunkCounter::kFloodMessages;
    std::chrono::milliseconds m_floodWindow = JunkCounter::kFloodWindow;
    std::size_t m_maxNicknameBytes = kMaxNicknameBytes;
    RoomAccess m_access;
    // TLS connections whose hello was taken.
    std::unordered_set<std::uint64_t> m_admitted;
    // TLS connections rejoining the room, and the number of the last line
    // each had, until their first join.
    std::unordered_map<std::uint64_t, std::uint64_t> m_resumeFrom;
    Moderation m_moderation;
    std::function<void(bool)> m_lockChanged;
};

} // namespace server
