#pragma once

// One chat room: the listening socket, its connections and the chat server,
// bound to each other once, here. The whole life of a room:
//
//   Room room(report);           // nothing listens yet; every event is bound
//   room.open(port);             // listens, or throws the bind/listen error
//   ... peers join, talk, leave; every connection's end comes to the
//       observer once (ended), with the nickname it had ...
//   room.close(Room::kCloseDeadline);   // returns at once
//   ... `closed(cut)` comes on the event loop when the room is shut ...
//
// How a room closes, the one rule for every program that hosts one:
// - At once: nobody new is let in.
// - Input: what the peers sent before close() is still handled in that turn of
//   the event loop (the host's last line and leave are usually among it). At
//   the end of that turn the chat lines and the online list owed go out, and
//   from then on whatever arrives is read and dropped, so that closing ends
//   each connection in order instead of resetting it over unread bytes.
// - Errors: a socket error after that turn is cleared without a word and
//   without a new online list; nobody needs to hear the list again.
// - Queued bytes: they get until the deadline, in all, to leave.
// - Then every connection is closed (an orderly end after what was written);
//   one that still has bytes unsent is told to the observer (cutAtClose), and
//   `closed` says how many there were.
// A closed room may be opened again.
//
// Thread: a Room lives on the thread that creates it and is only ever called
// there; everything it does happens on that thread's event loop, one event at a
// time. lanchat-server and the tests make it on their main thread; host mode
// makes it on the server thread (ServerThread).

#include "ChatServer.h"
#include "ErrorReport.h"
#include "Relay.h"
#include "RoomAccess.h"
#include "ServerSocket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace server {

class Room : public QObject {
    Q_OBJECT

public:
    // The bound of a close: long enough for anybody who is reading, short
    // enough that closing the window, or a service manager's stop, is answered
    // promptly even when a peer stopped reading. The same bound as one
    // connection's own orderly close.
    static constexpr std::chrono::milliseconds kCloseDeadline{net::Connection::kCloseDeadlineMs};

    // Errors and notices of the socket and of the chat server go to `report`;
    // joins, leaves and the ends of connections to `observer`, when given.
    explicit Room(protocol::ErrorReport &report, RoomObserver *observer = nullptr,
                  QObject *parent = nullptr);
    // Destroyed open, the connections go without any event: the socket's own
    // end closes them telling nobody, and nothing of theirs reaches the room.
    ~Room() override = default;

    // Listens on `port` (0 lets the system pick) on every local IPv4 interface,
    // or throws the bind or listen error and stays shut; a port outside 0–65535
    // is refused as EINVAL.
    void open(int port);
    // Starts the close described above and returns at once; `closed` follows.
    // Nothing happens when the room is not open or is closing already.
    void close(std::chrono::milliseconds deadline = kCloseDeadline);

    // Listening and not closing.
    bool isOpen() const { return m_socket.Active() && !m_closing; }
    bool isClosing() const { return m_closing; }
    // The port listened on (differs from the one asked for when that was 0);
    // 0 when shut.
    quint16 port() const { return m_socket.listeningPort(); }
    // Connections open at the moment, joined or not.
    int connectionCount() const { return m_socket.ActiveConnections(); }
    // Participants in the online list at the moment.
    int onlineCount() const { return m_online; }

    // TLS for the connections accepted from now on (null: plain only), and
    // who may come in (server/RoomAccess.h); both before open().
    void setTls(std::shared_ptr<const net::TlsContext> context) { m_socket.setTls(std::move(context)); }
    void setAccess(RoomAccess access) { m_chat.setAccess(std::move(access)); }

    // The host's own client connection, known by the address and port it
    // connects from: the host text is relayed from it alone.
    void setHostPeer(const std::string &address, quint16 port);
    // The host's client socket failed (host mode; told by the window, whose
    // socket it is): the others get a fresh online list.
    void clientSocketFailed();

    // The parts, for tests and benchmarks that set limits or look inside.
    net::TServerSocket &socket() { return m_socket; }
    Relay &relay() { return m_relay; }
    ChatServer &chat() { return m_chat; }

signals:
    // The close has finished: every connection is closed; `cut` of them still
    // had bytes unsent.
    void closed(int cut);
    // The number of participants in the online list changed (after each
    // broadcast that changes it, and 0 when the room is closed).
    void onlineCountChanged(int online);
    // The room was locked or unlocked (false again when it has closed).
    void lockedChanged(bool locked);

private:
    // The end of the turn in which close() was called: what is owed goes out,
    // input is dropped from now on.
    void lastTurn();
    // Every few milliseconds while closing: shut once nothing is queued or the
    // deadline has passed.
    void checkDrained();
    void shut();
    // The socket's read event goes to the chat server, paced by the relay, or
    // (false) what arrives is read and dropped.
    void handleInput(bool handled);
    void countOnline(int online);
    std::string nicknameOf(std::uint64_t id) const;

    RoomObserver *m_observer;
    net::TServerSocket m_socket;
    Relay m_relay;
    ChatServer m_chat;
    bool m_closing = false;
    // Input is read and dropped (after the last turn of a close).
    bool m_muted = false;
    std::chrono::milliseconds m_deadline = kCloseDeadline;
    QElapsedTimer m_closeClock;
    QTimer m_lastTurn;
    // The connections that had input waiting when the close was asked and
    // have not been read since, and how many turns the last one has waited
    // for them.
    static constexpr int kLastTurnWaits = 10;
    std::set<std::uint64_t> m_unreadAtClose;
    int m_lastTurnWaits = 0;
    QTimer m_drainCheck;
    int m_online = 0;
};

} // namespace server
