#pragma once

// The chat server of host mode on a thread of its own, with its own event loop:
// the listening socket, every connection, the client table and the broadcasts.
// The window's thread keeps the widgets and the host's own client connection,
// so laying out the transcript never holds up the relay, and the relay never
// holds up the window. Peers see the same bytes in the same order as from a
// server on the window's thread: everything the server does still happens on
// one thread, one event at a time.
//
// What crosses between the threads, and how:
// - Open() and Close() run on the server thread and return when done there, so
//   a busy port raises the bind error to the caller (the dialog), and a closed
//   room is closed when Close() returns.
// - setHostPeer() returns once the server thread knows the host's connection;
//   the host's client sends its join only afterwards, so the join can never be
//   read before the server knows whose it is.
// - Errors and notices found on the server thread are queued to the error
//   report given here, on the thread that created this object. The server never
//   waits for the window: a modal box does not stall the relay.
// The server thread never waits for the window's thread, so the blocking calls
// above cannot deadlock.

#include "ChatServer.h"
#include "ErrorReport.h"
#include "ServerSocket.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace server {

class ServerThread : public QObject {
    Q_OBJECT

public:
    // Closing the room gives the bytes queued for every connection this long in
    // all to leave before the connections are closed: long enough for anybody
    // who is reading, short enough that closing the window is never held up by
    // a peer that stopped reading.
    static constexpr int kCloseFlushMs = 2000;

    // Asks Qt to give threads other than the main one its own UNIX event
    // dispatcher instead of glib's, which costs far more per event-loop turn
    // with hundreds of sockets. The window's thread keeps glib's (desktop
    // integration relies on it). Call before the application object exists; a
    // value the user set in the environment is left as it is.
    static void preferPlainDispatcher();

    // `report` belongs to the calling thread and is only ever called there.
    explicit ServerThread(protocol::ErrorReport &report, QObject *parent = nullptr);
    // Closes the room (as Close()) and ends the thread.
    ~ServerThread() override;

    // The port Open() listens on; only its low 16 bits count.
    int Port = 0;

    // Listens on Port on every local IPv4 interface, or throws the bind or
    // listen error here and stays inactive.
    void Open();
    // Ends the room: nobody new is let in, what the peers sent before is still
    // handled and nothing after it, the bytes queued for every connection get
    // up to kCloseFlushMs in all to leave, then every connection is closed.
    void Close();
    bool Active() const { return m_active.load(); }
    // The port actually listened on (differs from Port when Port is 0).
    quint16 listeningPort() const { return m_port.load(); }

    // The host's own client connection, known by the address and port it
    // connects from. Returns once the server thread has it.
    void setHostPeer(const std::string &address, quint16 port);

    // The client socket's error event, handled by the server's error handler
    // (which both sockets share) on the server thread. The client's connection
    // stays on the caller's thread and is not handed over.
    void clientSocketError(net::ErrorEvent event, int &code);

    // The name of the server thread's event dispatcher, for the record.
    QString dispatcherName() const;

private:
    class QueuedReport;

    // Runs `work` on the server thread and returns when it is done; an
    // exception it throws is thrown again here.
    void onServerThread(const std::function<void()> &work);
    // On the server thread: flushes, bounded, and closes every connection.
    void closeRoom();
    // On the caller's thread: hands what the server thread reported to m_report.
    void deliverReports();

    protocol::ErrorReport &m_report;
    QThread m_thread;
    // Lives on the server thread: the context of the calls made there.
    QObject *m_context = nullptr;
    // Created, used and destroyed on the server thread only.
    std::unique_ptr<QueuedReport> m_queuedReport;
    std::unique_ptr<net::TServerSocket> m_socket;
    std::unique_ptr<ChatServer> m_chat;
    std::atomic<bool> m_active = false;
    std::atomic<quint16> m_port = 0;

    // Reports on their way from the server thread: (true: an error; false: a
    // notice, text).
    QMutex m_reportsLock;
    std::deque<std::pair<bool, std::string>> m_reports;
};

} // namespace server
