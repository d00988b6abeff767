#include "Room.h"

#include "Texts.h"

#include "SocketError.h"

#include <cerrno>

#include <utility>

namespace server {

namespace {
// How often a close looks at the queues while they drain: a prompt end
// without a busy wait.
constexpr int kDrainCheckMs = 10;
} // namespace

Room::Room(protocol::ErrorReport &report, RoomObserver *observer, QObject *parent)
    : QObject(parent), m_observer(observer),
      m_relay(
          m_socket, [this](const net::Connection &c) { return m_chat.isHostConnection(c); },
          [this](const net::Connection &c) { return m_chat.admitted(c); }),
      m_chat(m_socket, m_relay, report)
{
    // Every event of the server socket, bound here and nowhere else.
    m_socket.setErrorReport(&report);
    m_chat.setObserver(m_observer);
    handleInput(true);
    m_socket.OnClientError = [this](net::TServerSocket *, net::Connection *connection,
                                    net::ErrorEvent event, int &code) {
        if (m_muted)
            code = 0;
        else
            m_chat.ServerSocket1ClientError(connection, event, code);
    };
    // Every way a connection ends comes here once: told while its nickname is
    // still known, then its records are freed.
    connect(
        &m_socket, &net::TServerSocket::connectionEnded, this,
        [this](std::uint64_t id, const std::string &address, quint16, const net::Ending &ending) {
            if (m_observer)
                m_observer->ended(id, nicknameOf(id), address, ending);
            m_chat.connectionGone(id);
            m_relay.connectionGone(id);
        });
    m_chat.setListSent([this](std::size_t online) { countOnline(static_cast<int>(online)); });
    m_socket.OnClientConnect = [this](net::TServerSocket *, net::Connection *connection) {
        m_chat.ServerSocket1ClientConnect(connection);
    };
    m_chat.setLockChanged([this](bool locked) { emit lockedChanged(locked); });

    m_lastTurn.setSingleShot(true);
    m_lastTurn.setInterval(0);
    connect(&m_lastTurn, &QTimer::timeout, this, &Room::lastTurn);
    m_drainCheck.setInterval(kDrainCheckMs);
    connect(&m_drainCheck, &QTimer::timeout, this, &Room::checkDrained);
}

void Room::open(int port)
{
    if (m_socket.Active() || m_closing)
        return;
    // Never wrapped onto the port its low 16 bits name: 70000 is no 4464.
    if (port < 0 || port > 65535)
        throw net::SocketFailure(EINVAL, "bind");
    net::raiseDescriptorLimit();
    m_socket.Port = port;
    m_socket.Open();
}

void Room::close(std::chrono::milliseconds deadline)
{
    if (!m_socket.Active() || m_closing)
        return;
    m_closing = true;
    m_lastTurnWaits = 0;
    m_unreadAtClose.clear();
    for (int i = 0; i < m_socket.ActiveConnections(); ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        if (connection->connected() && connection->hasPendingInput())
            m_unreadAtClose.insert(connection->id());
    }
    m_deadline = deadline;
    m_closeClock.start();
    m_socket.stopListening();
    // A zero timer (a real one: QTimer::singleShot(0) would be a posted event,
    // handled before the sockets are looked at) fires after the sockets' events
    // of the next turn of the loop: what arrived before the close is still
    // handled.
    m_lastTurn.start();
}

void Room::lastTurn()
{
    // What had arrived when the close was asked is handled first: each
    // connection that had input waiting then is read once more. Where the
    // event loop hands a zero timer over before the sockets' events (Windows
    // posts it as an event), the last turn waits for those reads, a few turns
    // at most (a writer the relay holds back is not read meanwhile).
    if (!m_unreadAtClose.empty() && m_lastTurnWaits < kLastTurnWaits) {
        ++m_lastTurnWaits;
        m_lastTurn.start(1);
        return;
    }
    m_unreadAtClose.clear();
    m_chat.flushOwed();
    // Everyone is told, after what was said before: the room was closed, not
    // lost.
    m_chat.tellEveryone(protocol::kRoomClosedLine);
    // Nothing more is handled. Without a read handler the server socket reads
    // what arrives and drops it.
    m_muted = true;
    handleInput(false);
    m_drainCheck.start();
    checkDrained();
}

void Room::checkDrained()
{
    if (m_socket.anyUnsent() && !m_closeClock.hasExpired(m_deadline.count()))
        return;
    shut();
}

void Room::shut()
{
    m_drainCheck.stop();
    int cut = 0;
    for (int i = 0; i < m_socket.ActiveConnections(); ++i) {
        const net::Connection *connection = m_socket.Connections(i);
        const qint64 unsent = connection->unsentBytes();
        if (connection->connected() && unsent > 0) {
            ++cut;
            if (m_observer)
                m_observer->cutAtClose(connection->id(), nicknameOf(connection->id()),
                                       connection->peerAddress(), unsent);
        }
    }
    // Everything queued is with the system by now (or is given up): closing
    // sends the peers an orderly end after the bytes already on their way.
    m_socket.Close();
    handleInput(true);
    m_muted = false;
    m_closing = false;
    m_chat.roomClosed();
    countOnline(0);
    emit closed(cut);
}

void Room::handleInput(bool handled)
{
    if (handled) {
        m_socket.OnClientRead = [this](net::TServerSocket *, net::Connection *connection) {
            if (!m_unreadAtClose.empty())
                m_unreadAtClose.erase(connection->id());
            m_chat.ServerSocket1ClientRead(connection);
        };
        m_socket.ReadGate = [this](const net::Connection &writer) {
            return m_relay.mayRead(writer);
        };
    } else {
        // Dropped input paces nobody: whoever was held back is read now.
        m_socket.OnClientRead = nullptr;
        m_socket.ReadGate = nullptr;
        m_socket.gateChanged();
    }
}

void Room::setHostPeer(const std::string &address, quint16 port)
{
    m_chat.setHostPeer(address, port);
}

void Room::clientSocketFailed()
{
    if (!m_muted)
        m_chat.scheduleBoardCast();
}

void Room::countOnline(int online)
{
    if (online == m_online)
        return;
    m_online = online;
    emit onlineCountChanged(online);
}

std::string Room::nicknameOf(std::uint64_t id) const
{
    const TClientTable *joined = m_chat.table().latestJoin(id);
    return joined ? joined->UserName : std::string();
}

} // namespace server
