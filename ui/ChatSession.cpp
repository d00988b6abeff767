#include "ChatSession.h"

#include "Connection.h"
#include "SocketError.h"
#include "Texts.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WireText.h"

#include <QTimer>

#include <cerrno>

namespace ui {

namespace {

// "聊天室已開啟：請連線到 A 或 B PORT 7878".
std::string roomOpenNotice(const std::vector<std::string> &addresses, quint16 port)
{
    std::string notice(protocol::kRoomOpen);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            notice += protocol::kRoomOpenOr;
        notice += addresses[i];
    }
    notice += protocol::kRoomOpenPort;
    notice += std::to_string(port);
    return notice;
}

// "無法開啟聊天室：PORT 7878 已被其他程式使用", the system's own words on a
// second line for whoever needs them.
std::string cannotOpenText(int port, const net::SocketFailure &failure)
{
    std::string text(protocol::kCannotOpenRoom);
    switch (failure.code()) {
    case EADDRINUSE:
        text += protocol::portBusyReason(port);
        break;
    case EACCES:
        text += protocol::portPrivilegedReason(port);
        break;
    default:
        text += protocol::portUnusableReason(port);
        break;
    }
    // The system's own reason as Linux words it, after the call, as perror does:
    // "bind: Address already in use (98)". The historical text of socket
    // errors names Windows, which a Linux user has nothing to do with here.
    text += '\n';
    text += failure.api() + ": " + net::describe(failure.code()) + " (" +
            std::to_string(failure.code()) + ")";
    return text;
}

} // namespace

DialogDefaults ChatSession::dialogDefaults(TForm1 &window)
{
    DialogDefaults defaults;
    defaults.nickname = text::fromWire(window.TcpServer1.LocalHostName());
    // The values of the last connection made, where they are still valid.
    const Settings::Connection saved = window.settings().connection();
    if (saved.nickname)
        defaults.nickname = *saved.nickname;
    if (saved.address)
        defaults.address = *saved.address;
    if (saved.port)
        defaults.port = *saved.port;
    if (saved.mode)
        defaults.mode = *saved.mode;
    defaults.recent = window.settings().recentServers();
    defaults.namedInterfaces = window.settings().namedInterfaces();
    return defaults;
}

ChatSession::ChatSession(TForm1 &window, TForm2 &dialog, QObject *parent)
    : QObject(parent), m_window(window), m_dialog(dialog), m_hostControls(window)
{
    // Every event of the two forms that the session acts on, bound here.
    connect(&m_dialog, &TForm2::choiceMade, this,
            [this](const ConnectionChoice &choice) { guard([&] { open(choice); }); });
    connect(&m_dialog, &TForm2::modeChosen, this,
            [this](ConnectionChoice::Mode mode) { guard([&] { modeChosen(mode); }); });
    connect(&m_dialog, &TForm2::attemptCancelled, this,
            [this] { guard([this] { giveUpAttempt(); }); });
    connect(&m_dialog, &TForm2::quitChosen, &m_window, &QWidget::close);
    connect(&m_window, &TForm1::dialogWanted, this, [this] {
        guard([this] {
            m_dialog.setRecent(m_window.settings().recentServers());
            m_dialog.exec();
        });
    });
    connect(&m_window, &TForm1::clientConnected, this,
            [this](const net::Connection &connection) { connected(connection); });
    connect(&m_window, &TForm1::chatReady, &m_dialog, &TForm2::end);
    connect(&m_window, &TForm1::attemptFailedWith, this,
            [this](const std::string &notice) { attemptFailed(notice); });
    connect(&m_window, &TForm1::connectionDropped, this, [this] { connectionLost(); });
    connect(&m_window, &TForm1::reconnectWanted, this, [this] {
        guard([this] {
            if (!hosting() && m_window.ClientSocket1.Connected())
                changeRooms();
            else
                reopenDialog();
        });
    });
    connect(&m_window, &TForm1::joinedRoom, this, [this] { guard([this] { roomJoined(); }); });
    connect(&m_window, &TForm1::removedFromRoom, this, [this] { m_removed = true; });
    connect(&m_window.ServerSocket1, &server::ServerThread::lockedChanged, &m_announcer,
            &discovery::RoomAnnouncer::setLocked);
    connect(&m_lookup, &net::AddressLookup::finished, this,
            [this](const std::string &name, const std::vector<std::string> &addresses) {
                guard([&] { nameLookedUp(name, addresses); });
            });
    connect(&m_window, &TForm1::closed, this, [this] { windowClosed(); });
    // The count goes out at most once a second, however often it changes.
    connect(&m_window.ServerSocket1, &server::ServerThread::onlineCountChanged, &m_announcer,
            &discovery::RoomAnnouncer::setOnline);

    // A dialog that starts in host mode shows this machine's address, as
    // choosing Server端 does.
    if (m_dialog.hostMode())
        guard([this] { modeChosen(ConnectionChoice::Mode::Host); });
}

void ChatSession::guard(const std::function<void()> &body)
{
    protocol::guarded(&m_window.boxes(), body);
}

bool ChatSession::hosting() const { return m_window.ServerSocket1.isOpen(); }

void ChatSession::giveUpAttempt()
{
    if (!m_dialog.connecting())
        return;
    m_lookup.cancel();
    if (!m_window.ClientSocket1.Connected())
        m_window.ClientSocket1.Close();
    m_dialog.setConnecting(false);
}

void ChatSession::modeChosen(ConnectionChoice::Mode mode)
{
    giveUpAttempt();
    if (mode == ConnectionChoice::Mode::Host)
        m_dialog.showHostAddress(text::fromWire(m_window.TcpServer1.LocalHostAddress()));
}

void ChatSession::open(const ConnectionChoice &choice)
{
    m_choice = choice;
    const bool host = choice.mode == ConnectionChoice::Mode::Host;
    // The host speaks under the host text, whatever its nickname.
    m_window.setParticipant(choice.nickname,
                            host ? std::string(protocol::kHostSpeaker) : choice.nickname);
    if (host) {
        quint16 port = 0;
        try {
            port = m_window.ServerSocket1.openRoomAndWait(choice.port);
        } catch (const net::SocketFailure &failure) {
            throw protocol::ChatError(cannotOpenText(choice.port, failure));
        }
        announce(choice, port);
        m_hostControls.setHosting(true);
        // The dialog ends once its click has been handled, whatever follows.
        m_dialog.end();
        const std::vector<std::string> addresses = m_window.TcpServer1.reachableAddresses();
        m_window.showNotice(text::fromWire(roomOpenNotice(addresses, port)));
        // Joined at the address the others use, so that the host's entry in
        // everyone's list shows it.
        m_window.ClientSocket1.Port = port;
        m_window.ClientSocket1.Address = addresses.front();
        m_window.ClientSocket1.Open();
        return;
    }
    m_triedName.clear();
    m_roomName.clear();
    if (net::addressKind(choice.address) == net::AddressKind::Name) {
        // The attempt is pending from the look-up on: 取消 gives it up.
        m_triedName = choice.address;
        m_lookup.start(choice.address);
        m_dialog.setConnecting(true);
        return;
    }
    connectTo(choice.address);
}

void ChatSession::connectTo(const std::string &address)
{
    m_triedAddress = address;
    const quint16 port = m_choice ? m_choice->port : 0;
    // The room's name, while the dialog still lists it.
    for (const discovery::FoundRoom &room : m_dialog.rooms().rooms()) {
        if (room.announced() && room.address == address && room.port == port) {
            m_roomName = room.name;
            break;
        }
    }
    m_window.ClientSocket1.Port = port;
    m_window.ClientSocket1.Address = address;
    m_window.ClientSocket1.Open();
    // An empty address has failed already; anything else is pending.
    if (m_window.ClientSocket1.Active())
        m_dialog.setConnecting(true);
}

void ChatSession::nameLookedUp(const std::string &name, const std::vector<std::string> &addresses)
{
    if (addresses.empty()) {
        m_dialog.setConnecting(false);
        m_window.boxes().inform(std::string(protocol::kCannotConnect) + '\n' +
                                protocol::nameNotFoundReason(name));
        return;
    }
    connectTo(addresses.front());
}

QString ChatSession::roomLabel() const
{
    const QString where =
        text::fromWire(m_triedAddress) + u':' + QString::number(m_choice ? m_choice->port : 0);
    if (!m_roomName.empty())
        return QString::fromStdString(m_roomName) + u'（' + where + u'）';
    if (!m_triedName.empty())
        return text::fromWire(m_triedName) + u'（' + where + u'）';
    return where;
}

void ChatSession::roomJoined()
{
    // The host's room is named where it opens.
    if (hosting() || !m_choice)
        return;
    const std::pair<std::string, quint16> room{m_triedAddress, m_choice->port};
    if (m_lastRoom && *m_lastRoom != room)
        m_window.showRoomRule();
    m_lastRoom = room;
    m_window.showNotice(text::fromWire(std::string(protocol::kConnectedTo)) + roomLabel());
}

void ChatSession::changeRooms()
{
    const QString left = roomLabel();
    m_window.leaveRoom();
    m_window.showNotice(text::fromWire(std::string(protocol::kLeftRoom)) + left);
    m_window.setInRoom(false);
    m_window.reconnectAction()->setEnabled(true);
    reopenDialog();
}

void ChatSession::announce(const ConnectionChoice &choice, quint16 port)
{
    const std::string nickname = text::fromWire(choice.nickname).toStdString();
    discovery::RoomAnnouncer::Announcement announcement;
    announcement.name = discovery::hostRoomName(nickname);
    announcement.port = port;
    announcement.txt.hostNickname = nickname;
    announcement.txt.online = 0;
    announcement.txt.programVersion = LANCHAT_VERSION;
    m_announcer.setNamedInterfaces(m_window.settings().namedInterfaces());
    m_announcer.announce(announcement);
}

void ChatSession::connected(const net::Connection &connection)
{
    // The server relays the host text only from the host's own connection.
    // This returns once the server's thread knows it, and the join goes out
    // only afterwards: the server cannot read the join before it knows whose
    // it is.
    if (hosting())
        m_window.ServerSocket1.setHostPeerAndWait(connection.localAddress(), connection.localPort());
    // A participant may leave for another room; the host's room is this
    // program's, and ends with it.
    m_window.setInRoom(!hosting());
    m_window.reconnectAction()->setEnabled(!hosting());
    // The dialog offers these values next time.
    if (m_choice)
        m_window.settings().rememberConnection(*m_choice);
}

void ChatSession::attemptFailed(const std::string &notice)
{
    if (hosting() && m_window.ClientSocket1.Address != kLoopbackAddress) {
        // Once the error has been handled to the end: the server's handler
        // broadcasts a list, which must not meet the new connection before its
        // join.
        QTimer::singleShot(0, this, [this] {
            guard([this] {
                if (m_window.ClientSocket1.Active() || !hosting())
                    return;
                m_window.ClientSocket1.Address = kLoopbackAddress;
                m_window.ClientSocket1.Open();
            });
        });
        return;
    }
    // Ready for another try before the box comes up: the box says why this one
    // failed, and the dialog (still up in client mode) takes the next. Where
    // the address came from a name, the box says which one was tried.
    m_dialog.setConnecting(false);
    if (!m_triedName.empty() && notice.starts_with(protocol::kCannotConnect))
        m_window.boxes().inform(notice + protocol::triedAddressNote(m_triedName, m_triedAddress));
    else
        m_window.boxes().inform(notice);
}

void ChatSession::connectionLost()
{
    // In client mode the user may join again, or end: the dialog comes back
    // beside the window with what it held, and the transcript stays usable.
    // Queued, so that it comes up once the socket's event (and the notice) is
    // done.
    if (hosting() || m_closing)
        return;
    m_window.setInRoom(false);
    m_window.reconnectAction()->setEnabled(true);
    // Sent out by the host: the transcript says why, and the user may still
    // bring the dialog back (重新連線…), but it does not come by itself.
    if (std::exchange(m_removed, false))
        return;
    QTimer::singleShot(0, this, [this] { guard([this] { reopenDialog(); }); });
}

void ChatSession::reopenDialog()
{
    if (m_closing || hosting() || m_window.ClientSocket1.Connected())
        return;
    // Up already, or an attempt pending from it: it is only brought forward.
    if (m_dialog.isVisible()) {
        m_dialog.raise();
        return;
    }
    if (m_window.ClientSocket1.Active() && !m_dialog.connecting())
        return;
    // The servers as they stand now: the one just left is among them.
    m_dialog.setRecent(m_window.settings().recentServers());
    m_dialog.showBeside(m_window);
}

void ChatSession::windowClosed()
{
    m_closing = true;
    m_hostControls.setHosting(false);
    // Off the LAN first: nobody is to find a room that is closing.
    m_announcer.withdraw();
    // In host mode the room ends with the window: what is queued for the
    // others gets its bounded chance to leave first.
    m_window.ServerSocket1.closeRoomAndWait();
    // A dialog still up is ended as cancelled; then the program ends.
    if (m_dialog.isVisible())
        m_dialog.cancel();
}

} // namespace ui
