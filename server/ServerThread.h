#pragma once

// Host mode's chat room on a thread of its own, with its own event loop: the
// Room (listening socket, every connection, the client table and the
// broadcasts) lives there. The window's thread keeps the widgets and the host's
// own client connection, so laying out the transcript never holds up the relay,
// and the relay never holds up the window. Peers see the same bytes in the same
// order as from a room on the window's thread: everything the room does still
// happens on one thread, one event at a time.
//
// The server thread runs only while a room is open: openRoomAndWait() starts
// it, and it ends when the room has closed. In client mode there is none.
//
// Thread: a ServerThread lives on the thread that creates it (the window's)
// and is called only there. Every call that crosses to the server thread says
// in its name how it crosses:
// - ...AndWait: runs on the server thread and returns when done there, so a
//   busy port raises the bind error to the caller (the dialog), the host's
//   connection is known before its join goes out, and a closed room is closed
//   when the call returns. The server thread never waits for the caller's
//   thread, so these cannot deadlock.
// - post...: queued to the server thread; returns at once.
// Errors and notices found on the server thread, and onlineCountChanged, are
// queued to this object's thread. The room never waits for the window: a modal
// box does not stall the relay.

#include "ErrorReport.h"
#include "Room.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace server {

class ServerThread : public QObject {
    Q_OBJECT

public:
    // Asks Qt to give threads other than the main one its own UNIX event
    // dispatcher instead of glib's, which costs far more per event-loop turn
    // with hundreds of sockets. The window's thread keeps glib's (desktop
    // integration relies on it). Call before the application object exists; a
    // value the user set in the environment is left as it is.
    static void preferPlainDispatcher();

    // `report` belongs to the calling thread and is only ever called there.
    // No thread is started yet.
    explicit ServerThread(protocol::ErrorReport &report, QObject *parent = nullptr);
    // Closes the room (as closeRoomAndWait()).
    ~ServerThread() override;

    // Starts the server thread, makes a Room there and opens it on `port` (as
    // Room::open: 0 lets the system pick, outside 0–65535 is refused). Returns
    // the port it listens on, or throws the bind or listen error here, the
    // thread ended again. Does nothing but return the port when a room is open already.
    quint16 openRoomAndWait(int port);
    // Closes the room by its one rule (Room::close with Room::kCloseDeadline)
    // and returns when it is closed and the server thread has ended.
    void closeRoomAndWait();

    // An open room listens on a port the system gave it, never 0.
    bool isOpen() const { return m_port.load() != 0; }
    // The port the open room listens on; 0 when none is open.
    quint16 listeningPort() const { return m_port.load(); }

    // The host's own client connection, known by the address and port it
    // connects from. Returns once the room has it.
    void setHostPeerAndWait(const std::string &address, quint16 port);
    // How many of the last lines a joiner gets (History): for the room open
    // now, if one is, and for the rooms opened later. Returns once the room
    // has it.
    void setHistoryLinesAndWait(int lines);
    int historyLines() const { return m_historyLines.load(); }
    // TLS (null: plain only) and who may come in, for the room open now, if
    // one is (what it changes holds for the connections that come from then
    // on), and for the rooms opened later. Returns once the room has them.
    void setSecurityAndWait(std::shared_ptr<const net::TlsContext> tls, RoomAccess access);
    // The online list's items, as the list writes them, of the participants
    // whose connections are plain, as the room has them now; empty when no
    // room is open. The window marks them in the host's list.
    std::vector<std::string> plainParticipantsAndWait();
    // The host's client socket failed: the room sends the others a fresh
    // online list. Returns at once; nothing when no room is open.
    void postClientSocketFailed();
    // Runs `order` with the room's chat server on the server thread and
    // returns when it is done: the window asks the room to keep order (a
    // kick, a ban, the lock) and reads what it needs for its menus. Nothing
    // when no room is open.
    void moderateAndWait(const std::function<void(ChatServer &)> &order);

    // The name of the server thread's event dispatcher while a room is open,
    // for the record.
    QString dispatcherName() const;

signals:
    // The room's participant count changed (0 when it has closed).
    void onlineCountChanged(int online);
    // The room was locked or unlocked (false once it has closed).
    void lockedChanged(bool locked);

private:
    class QueuedReport;

    // Runs `work` on the server thread and returns when it is done; an
    // exception it throws is thrown again here.
    void runAndWait(const std::function<void()> &work);
    // On the server thread: the room and its report go, the thread ends.
    void endOnServerThread();
    // On the caller's thread: waits for the server thread to end.
    void joinThread();
    // On the caller's thread: hands what the server thread reported to m_report.
    void deliverReports();

    protocol::ErrorReport &m_report;
    QThread m_thread;
    // Lives on the server thread while it runs: the context of the calls made
    // there.
    QObject *m_context = nullptr;
    // Created, used and destroyed on the server thread only.
    std::unique_ptr<QueuedReport> m_queuedReport;
    std::unique_ptr<Room> m_room;
    std::atomic<quint16> m_port = 0;
    std::atomic<int> m_historyLines = History::kDefaultLines;
    // Set and read on the caller's thread, and on the server thread only while
    // the caller waits for it.
    std::shared_ptr<const net::TlsContext> m_tls;
    RoomAccess m_access;

    // Reports on their way from the server thread: (true: an error; false: a
    // notice, text).
    QMutex m_reportsLock;
    std::deque<std::pair<bool, std::string>> m_reports;
};

} // namespace server
