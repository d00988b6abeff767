#include "ChatSession.h"

#include "Connection.h"
#include "InterfacesDialog.h"
#include "PrivateRoom.h"
#include "TrustDialogs.h"
#include "SocketError.h"
#include "Captions.h"
#include "Texts.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WireText.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cmath>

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

DialogDefaults ChatSession::dialogDefaults(ProgramParts &parts)
{
    DialogDefaults defaults;
    defaults.nickname = text::fromWire(parts.localHost.LocalHostName());
    // The values of the last connection made, where they are still valid.
    const Settings::Connection saved = parts.settings.connection();
    if (saved.nickname)
        defaults.nickname = *saved.nickname;
    if (saved.address)
        defaults.address = *saved.address;
    if (saved.port)
        defaults.port = *saved.port;
    if (saved.mode)
        defaults.mode = *saved.mode;
    defaults.recent = parts.settings.recentServers();
    defaults.interfaces = parts.settings.interfaceChoice();
    return defaults;
}

ChatSession::ChatSession(std::unique_ptr<ProgramParts> parts)
    : m_parts(std::move(parts)), m_window(*m_parts),
      m_dialog(dialogDefaults(*m_parts), m_parts->boxes),
      m_interfaceSource(&discovery::systemInterfaces), m_hostControls(m_window)
{
    // The addresses offered to the others are those of the interfaces the
    // room is announced on.
    m_parts->localHost.setInterfaceChoice(m_parts->settings.interfaceChoice());
    // What the room hosted here keeps for those who join later, as the user
    // left it: for every room opened (the window's menu changes it).
    if (const auto lines = m_parts->settings.historyLines())
        roomThread().setHistoryLinesAndWait(*lines);

    // The client socket's events are bound in the client session (the server
    // socket's in the Room, on the server thread); the session hears here of
    // what it acts on. The client socket's errors are the client's (a failed
    // attempt is the user's to hear of); in host mode the room is told as
    // well, without waiting for it, and sends the others a fresh list.
    client::ClientSession &client = *m_parts->client;
    client.beforeJoin = [this](net::Connection &connection) { connected(connection); };
    // Ready to talk: what the user types next is a line to send.
    client.afterJoin = [this] { m_window.TALK->setFocus(); };
    client.setPeerCertificateJudge(
        [this](const std::string &fingerprint) { guard([&] { peerCertificate(fingerprint); }); });
    client.afterError = [this] { roomThread().postClientSocketFailed(); };

    // Every event of the two forms that the session acts on.
    connect(&m_dialog, &TForm2::choiceMade, this,
            [this](const ConnectionChoice &choice) { guard([&] { open(choice); }); });
    connect(&m_dialog, &TForm2::modeChosen, this,
            [this](ConnectionChoice::Mode mode) { guard([&] { modeChosen(mode); }); });
    connect(&m_dialog, &TForm2::attemptCancelled, this,
            [this] { guard([this] { giveUpAttempt(); }); });
    connect(&m_dialog, &TForm2::quitChosen, &m_window, &QWidget::close);
    connect(&m_window, &TForm1::dialogWanted, this, [this] {
        guard([this] {
            m_dialog.setRecent(m_parts->settings.recentServers());
            m_dialog.exec();
        });
    });
    connect(&m_window, &TForm1::chatReady, &m_dialog, &TForm2::end);
    connect(&m_window, &TForm1::attemptFailedWith, this,
            [this](const std::string &notice) { attemptFailed(notice); });
    connect(&m_window, &TForm1::connectionDropped, this, [this] { connectionLost(); });
    connect(&m_window, &TForm1::reconnectWanted, this, [this] {
        guard([this] {
            if (!hosting() && clientSocket().Connected())
                changeRooms();
            else
                reopenDialog();
        });
    });
    connect(&m_window, &TForm1::joinedRoom, this, [this] { guard([this] { roomJoined(); }); });
    connect(&m_window, &TForm1::retryNowWanted, this, [this] {
        guard([this] {
            if (m_rejoin != Rejoin::Off)
                retryNow();
        });
    });
    connect(&m_window, &TForm1::stopRetryingWanted, this, [this] {
        guard([this] {
            stopRejoin();
            reopenDialog();
        });
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { guard([this] { retryNow(); }); });
    // The bar counts the wait down.
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, [this] { showRejoinState(); });
    // Where the system tells when the network comes back (NetworkManager),
    // a connection lost with it is tried again at once.
    if (QNetworkInformation::loadDefaultBackend()) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online &&
                        m_rejoin == Rejoin::Waiting)
                        guard([this] { retryNow(); });
                });
    }
    connect(&m_window, &TForm1::removedFromRoom, this, [this] { m_removed = true; });
    connect(&roomThread(), &server::ServerThread::lockedChanged, &m_announcer,
            &discovery::RoomAnnouncer::setLocked);
    connect(&m_lookup, &net::AddressLookup::finished, this,
            [this](const std::string &name, const std::vector<std::string> &addresses) {
                guard([&] { nameLookedUp(name, addresses); });
            });
    connect(&m_window, &TForm1::closed, this, [this] { windowClosed(); });
    // The count goes out at most once a second, however often it changes.
    connect(&roomThread(), &server::ServerThread::onlineCountChanged, &m_announcer,
            &discovery::RoomAnnouncer::setOnline);
    connect(&m_announcer, &discovery::RoomAnnouncer::established, this,
            [this](const QString &name, const QStringList &interfaces) {
                tell(m_notices.established(name, interfaces));
            });
    connect(&m_announcer, &discovery::RoomAnnouncer::unavailable, this,
            [this](const discovery::Unannounced &why) { tell(m_notices.unavailable(why)); });
    connect(&m_window, &TForm1::interfacesWanted, this,
            [this] { guard([this] { chooseInterfaces(); }); });
    connect(&m_dialog, &TForm2::interfacesWanted, this,
            [this] { guard([this] { chooseInterfaces(); }); });
    connect(&m_window, &TForm1::plainCountChanged, this,
            [this](std::size_t plain) { guard([&] { plainCountChanged(plain); }); });
    connect(&m_window, &TForm1::trustedRoomsWanted, this,
            [this] { guard([this] { showTrustedRooms(); }); });
    connect(&m_window, &TForm1::plainAdmissionChosen, this,
            [this](bool admitted) { guard([&] { setPlainAdmission(admitted); }); });
    m_dialog.setKnownSecure([this](const std::string &address, std::uint16_t port) {
        return m_pins.pin(address, port).has_value();
    });

    // A dialog that starts in host mode shows this machine's address, as
    // choosing Server端 does.
    if (m_dialog.hostMode())
        guard([this] { modeChosen(ConnectionChoice::Mode::Host); });
}

void ChatSession::guard(const std::function<void()> &body)
{
    protocol::guarded(&m_parts->boxes, body);
}

bool ChatSession::hosting() const { return roomThread().isOpen(); }

void ChatSession::giveUpAttempt()
{
    if (!m_dialog.connecting())
        return;
    closeTrustQuestion();
    // The user gave up the session's own try too: it rejoins no more.
    if (m_autoAttempt)
        stopRejoin();
    m_lookup.cancel();
    if (!clientSocket().Connected())
        clientSocket().Close();
    m_dialog.setConnecting(false);
}

void ChatSession::modeChosen(ConnectionChoice::Mode mode)
{
    giveUpAttempt();
    if (mode == ConnectionChoice::Mode::Host)
        m_dialog.showHostAddress(text::fromWire(m_parts->localHost.LocalHostAddress()));
}

void ChatSession::open(const ConnectionChoice &choice)
{
    // The user's own choice replaces whatever the session was trying, and the
    // password of the room before.
    stopRejoin();
    m_roomPassword.reset();
    m_choice = choice;
    const bool host = choice.mode == ConnectionChoice::Mode::Host;
    // The host speaks under the host text, whatever its nickname.
    m_window.setParticipant(choice.nickname,
                            host ? std::string(protocol::kHostSpeaker) : choice.nickname);
    if (host) {
        secureRoom(choice,
                   discovery::hostRoomName(text::fromWire(choice.nickname).toStdString()));
        quint16 port = 0;
        try {
            port = roomThread().openRoomAndWait(choice.port);
        } catch (const net::SocketFailure &failure) {
            throw protocol::ChatError(cannotOpenText(choice.port, failure));
        }
        m_hostControls.setHosting(true);
        // The dialog ends once its click has been handled, whatever follows.
        m_dialog.end();
        const std::vector<std::string> addresses = m_parts->localHost.reachableAddresses();
        m_window.showNotice(text::fromWire(roomOpenNotice(addresses, port)));
        // Right under it, for the participants to compare with what their
        // first connection shows.
        m_window.showNotice(fingerprintLine(m_hostFingerprint));
        // After the room's first line: what the announcer can say at once
        // (no Avahi, no interface) goes right under it.
        announce(choice, port);
        m_window.startLog(QString::fromStdString(
            discovery::hostRoomName(text::fromWire(choice.nickname).toStdString())));
        // Joined at the address the others use, so that the host's entry in
        // everyone's list shows it.
        clientSocket().Port = port;
        clientSocket().Address = addresses.front();
        // With TLS too, pinned to the room's own certificate, and let in by
        // its own key whatever the password.
        clientSocket().Secure = true;
        clientSocket().Pin = m_hostFingerprint;
        clientSocket().Password = m_hostKey;
        clientSocket().Open();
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
    // The room's name, while the dialog still lists it, and whether its
    // record says it takes TLS.
    m_announcedFingerprint.clear();
    bool secure = m_choice && m_choice->secure;
    for (const discovery::FoundRoom &room : m_dialog.rooms().rooms()) {
        if (room.announced() && room.address == address && room.port == port) {
            m_roomName = room.name;
            m_announcedFingerprint = room.fingerprint;
            secure = secure || room.tls;
            break;
        }
    }
    // A pinned room is joined with TLS, whatever else says: never in plain text.
    const std::optional<std::string> pin = m_pins.pin(address, port);
    clientSocket().Secure = secure || pin.has_value();
    clientSocket().Pin = pin.value_or(std::string());
    // A password just given is this room's for the rest of the session, in
    // memory only: its rejoins after a loss do not ask for it again.
    if (m_password) {
        m_roomPassword = std::exchange(m_password, std::nullopt);
        m_passwordRoom = {address, port};
    }
    clientSocket().Password = m_roomPassword && m_passwordRoom == std::pair{address, port}
                                  ? m_roomPassword
                                  : std::nullopt;
    // The lines of before the join, unless this is the room joined last:
    // those shown already cannot be told from the rest.
    m_window.setTakeHistory(!m_lastRoom || *m_lastRoom != std::pair{address, port});
    clientSocket().Port = port;
    clientSocket().Address = address;
    clientSocket().Open();
    // An empty address has failed already; anything else is pending.
    if (clientSocket().Active())
        m_dialog.setConnecting(true);
}

void ChatSession::nameLookedUp(const std::string &name, const std::vector<std::string> &addresses)
{
    if (addresses.empty() && m_autoAttempt) {
        m_autoAttempt = false;
        m_dialog.setConnecting(false);
        scheduleRetry();
        return;
    }
    if (addresses.empty()) {
        m_dialog.setConnecting(false);
        m_parts->boxes.inform(std::string(protocol::kCannotConnect) + '\n' +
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
    // The lines of this room go to its own file, when they are kept; what
    // came before belongs to the file of before.
    m_window.Memo1->flush();
    if (m_lastRoom && *m_lastRoom != room)
        m_window.showRoomRule();
    m_lastRoom = room;
    m_window.showNotice(text::fromWire(std::string(protocol::kConnectedTo)) + roomLabel());
    m_window.startLog(roomLabel());
}

void ChatSession::changeRooms()
{
    m_roomPassword.reset();
    const QString left = roomLabel();
    m_window.showSecurity({});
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
    announcement.txt.tls = true;
    announcement.txt.fingerprint = m_hostFingerprint;
    m_notices = AnnounceNotices(QString::fromStdString(
        discovery::cleanUtf8(announcement.name, discovery::kMaxInstanceBytes)));
    m_announcer.setInterfaceChoice(m_parts->settings.interfaceChoice());
    m_announcer.announce(announcement);
}

void ChatSession::tell(const QString &notice)
{
    if (!notice.isEmpty() && !m_closing)
        m_window.showNotice(notice);
}

void ChatSession::setInterfaceSource(discovery::RoomAnnouncer::InterfaceSource source)
{
    m_interfaceSource = source;
    m_announcer.setInterfaceSource(source);
    m_dialog.setInterfaceSource(std::move(source));
}

void ChatSession::chooseInterfaces()
{
    if (m_interfacesDialog) {
        m_interfacesDialog->raise();
        m_interfacesDialog->activateWindow();
        return;
    }
    auto *dialog =
        new InterfacesDialog(m_interfaceSource(), m_parts->settings.interfaceChoice(), &m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Above the connection dialog too, when that is up and asked for it.
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { guard([&] { applyInterfaces(dialog->choice()); }); });
    m_interfacesDialog = dialog;
    dialog->show();
}

void ChatSession::applyInterfaces(const discovery::InterfaceChoice &choice)
{
    m_parts->settings.setInterfaceChoice(choice);
    // The addresses offered to the others follow the same choice; a room
    // open now says anew where to join, when that changed.
    const std::vector<std::string> before = m_parts->localHost.reachableAddresses();
    m_parts->localHost.setInterfaceChoice(choice);
    if (hosting()) {
        const std::vector<std::string> addresses = m_parts->localHost.reachableAddresses();
        if (addresses != before)
            m_window.showNotice(
                text::fromWire(roomOpenNotice(addresses, roomThread().listeningPort())));
    }
    // While the room is announced it is registered on the new set at once,
    // and the notice follows.
    m_announcer.setInterfaceChoice(choice);
    m_dialog.setInterfaceChoice(choice);
}

void ChatSession::connected(const net::Connection &connection)
{
    // The server relays the host text only from the host's own connection.
    // This returns once the server's thread knows it, and the join goes out
    // only afterwards: the server cannot read the join before it knows whose
    // it is.
    if (hosting())
        roomThread().setHostPeerAndWait(connection.localAddress(), connection.localPort());
    // The hello that carried a participant's password has gone: it is not
    // kept (a later attempt asks again).
    if (!hosting())
        clientSocket().Password.reset();
    m_secure = connection.secure();
    m_peerFingerprint = connection.peerFingerprint();
    m_plainCount.reset();
    showSecurityState();
    // A participant may leave for another room; the host's room is this
    // program's, and ends with it.
    m_window.setInRoom(!hosting());
    m_window.reconnectAction()->setEnabled(!hosting());
    m_backoff.connected(client::Backoff::Clock::now());
    stopRejoin();
    // The dialog offers these values next time.
    if (m_choice)
        m_parts->settings.rememberConnection(*m_choice);
}

void ChatSession::attemptFailed(const std::string &notice)
{
    closeTrustQuestion();
    if (!hosting())
        clientSocket().Password.reset();
    // The certificate was refused, and that was told already.
    if (std::exchange(m_failureTold, false)) {
        stopRejoin();
        m_dialog.setConnecting(false);
        reopenDialog();
        return;
    }
    if (joinRefused(notice))
        return;
    if (hosting() && clientSocket().Address != kLoopbackAddress) {
        // Once the error has been handled to the end: the server's handler
        // broadcasts a list, which must not meet the new connection before its
        // join.
        QTimer::singleShot(0, this, [this] {
            guard([this] {
                if (clientSocket().Active() || !hosting())
                    return;
                clientSocket().Address = kLoopbackAddress;
                clientSocket().Open();
            });
        });
        return;
    }
    // The session's own try failed: the next one, later, without a box.
    if (m_autoAttempt) {
        m_autoAttempt = false;
        m_dialog.setConnecting(false);
        scheduleRetry();
        return;
    }
    // Ready for another try before the box comes up: the box says why this one
    // failed, and the dialog (still up in client mode) takes the next. Where
    // the address came from a name, the box says which one was tried.
    m_dialog.setConnecting(false);
    // A pinned room that does not answer with TLS is not joined otherwise.
    if (clientSocket().Secure && !clientSocket().Pin.empty() &&
        (notice == client::connectFailureNotice(EPROTO) ||
         notice == client::connectFailureNotice(ECONNRESET))) {
        m_parts->boxes.inform(text::fromWire(notice) + u'\n' + pinnedNeedsTlsNote());
        return;
    }
    if (!m_triedName.empty() && notice.starts_with(protocol::kCannotConnect))
        m_parts->boxes.inform(notice + protocol::triedAddressNote(m_triedName, m_triedAddress));
    else
        m_parts->boxes.inform(notice);
}

void ChatSession::connectionLost()
{
    // In client mode the session joins again by itself; the user may instead
    // bring the dialog back (the bar's 取消, or 重新連線…), or end, and the
    // transcript stays usable. A join refused for its nickname is the
    // dialog's to tell, and is not tried again.
    m_window.showSecurity({});
    if (hosting() || m_closing)
        return;
    m_window.setInRoom(false);
    m_window.reconnectAction()->setEnabled(true);
    // Sent out by the host: the transcript says why, and the user may still
    // bring the dialog back (重新連線…), but it does not come by itself.
    if (std::exchange(m_removed, false))
        return;
    if (m_window.joinRefused() || !m_choice)
        return;
    startRejoin();
}

void ChatSession::startRejoin()
{
    m_backoff.lost(client::Backoff::Clock::now());
    // Everyone of the room lost it at once: the larger the room, the wider
    // the first tries are spread.
    m_backoff.setCrowd(m_window.lastRoomSize());
    if (!m_window.roomWasClosed()) {
        scheduleRetry();
        return;
    }
    // Its host closed it: nothing comes of trying until it opens again, which
    // the LAN is told of.
    m_rejoin = Rejoin::WaitingForRoom;
    m_roomWatch.start();
    // Everyone of the room sees it come back in the same instant: each tries
    // within the first window of its backoff, spread as after a fault.
    const auto look = [this] {
        if (m_rejoin == Rejoin::WaitingForRoom && roomAnnounced()) {
            m_backoff.reset();
            guard([this] { scheduleRetry(); });
        }
    };
    connect(&m_roomWatch.rooms(), &QAbstractItemModel::rowsInserted, this, look);
    connect(&m_roomWatch.rooms(), &QAbstractItemModel::dataChanged, this, look);
    showRejoinState();
}

bool ChatSession::roomAnnounced() const
{
    if (!m_lastRoom)
        return false;
    for (const discovery::FoundRoom &room : m_roomWatch.rooms().rooms())
        if (room.announced() && room.address == m_lastRoom->first && room.port == m_lastRoom->second)
            return true;
    return false;
}

void ChatSession::scheduleRetry()
{
    m_rejoin = Rejoin::Waiting;
    m_wait = m_backoff.next();
    m_waitStarted.start();
    m_retryTimer.start(m_wait);
    m_countdown.start();
    showRejoinState();
}

void ChatSession::retryNow()
{
    m_retryTimer.stop();
    m_countdown.stop();
    m_rejoin = Rejoin::Trying;
    showRejoinState();
    // The same room, under the same nickname; a name is looked up again, as
    // its address may have changed.
    m_autoAttempt = true;
    if (!m_triedName.empty()) {
        m_lookup.start(m_triedName);
        m_dialog.setConnecting(true);
        return;
    }
    connectTo(m_triedAddress);
}

void ChatSession::stopRejoin()
{
    m_retryTimer.stop();
    m_countdown.stop();
    m_rejoin = Rejoin::Off;
    m_autoAttempt = false;
    m_roomWatch.stop();
    disconnect(&m_roomWatch.rooms(), nullptr, this, nullptr);
    m_window.showRejoin({});
}

void ChatSession::showRejoinState()
{
    switch (m_rejoin) {
    case Rejoin::Off:
        m_window.showRejoin({});
        return;
    case Rejoin::Waiting: {
        const auto left = std::max<qint64>(0, m_wait.count() - m_waitStarted.elapsed());
        m_window.showRejoin(captions::rejoinWaiting(static_cast<qint64>(std::ceil(left / 1000.0)),
                                                    m_backoff.attempts()));
        return;
    }
    case Rejoin::Trying:
        m_window.showRejoin(captions::rejoinTrying(std::max(1, m_backoff.attempts())));
        return;
    case Rejoin::WaitingForRoom:
        m_window.showRejoin(captions::rejoinWaitingForRoom());
        return;
    }
}

void ChatSession::reopenDialog()
{
    if (m_closing || hosting() || clientSocket().Connected())
        return;
    // Up already, or an attempt pending from it: it is only brought forward.
    if (m_dialog.isVisible()) {
        m_dialog.raise();
        return;
    }
    if (clientSocket().Active() && !m_dialog.connecting())
        return;
    // The servers as they stand now: the one just left is among them.
    m_dialog.setRecent(m_parts->settings.recentServers());
    m_dialog.showBeside(m_window);
}

void ChatSession::windowClosed()
{
    m_closing = true;
    closeTrustQuestion();
    if (m_passwordQuestion)
        m_passwordQuestion->reject();
    stopRejoin();
    m_hostControls.setHosting(false);
    // Off the LAN first: nobody is to find a room that is closing.
    m_announcer.withdraw();
    // In host mode the room ends with the window: what is queued for the
    // others gets its bounded chance to leave first.
    roomThread().closeRoomAndWait();
    // A dialog still up is ended as cancelled; then the program ends.
    if (m_dialog.isVisible())
        m_dialog.cancel();
}

// --- A room with TLS -----------------------------------------------------------

QMessageBox *ChatSession::trustQuestion() const { return m_trustQuestion; }
QDialog *ChatSession::passwordQuestion() const { return m_passwordQuestion; }
QDialog *ChatSession::trustedRoomsDialog() const { return m_trustedRooms; }

void ChatSession::secureRoom(const ConnectionChoice &choice, const std::string &roomName)
{
    try {
        m_hostContext = net::TlsContext::server(hostIdentity(roomName).identity);
    } catch (const net::TlsError &error) {
        throw protocol::ChatError(
            std::string(protocol::kCannotOpenRoom) +
            text::toWire(captions::cannotMakeCertificate() + QString::fromLocal8Bit(error.what())));
    }
    m_hostFingerprint = m_hostContext->fingerprint();
    m_hostKey = newHostKey();
    m_access = server::RoomAccess();
    if (choice.roomPassword)
        m_access.password = *choice.roomPassword;
    m_access.plainAllowed = m_parts->settings.hostAdmitsPlain();
    m_access.hostKey.emplace(m_hostKey);
    roomThread().setSecurityAndWait(m_hostContext, m_access);
}

void ChatSession::setPlainAdmission(bool admitted)
{
    m_access.plainAllowed = admitted;
    if (hosting())
        roomThread().setSecurityAndWait(m_hostContext, m_access);
}

void ChatSession::peerCertificate(const std::string &fingerprint)
{
    net::TClientSocket &socket = clientSocket();
    // The host's own connection: its room's certificate, nothing to ask.
    if (hosting()) {
        if (fingerprint == m_hostFingerprint)
            socket.acceptPeer();
        else
            socket.refusePeer();
        return;
    }
    const std::string address = socket.Address;
    const auto port = static_cast<quint16>(socket.Port);
    if (const std::optional<std::string> pinned = m_pins.pin(address, port)) {
        if (*pinned == fingerprint) {
            socket.acceptPeer();
            return;
        }
        // Refused before anything is sent; the box says why and what to do.
        m_failureTold = true;
        socket.refusePeer();
        m_parts->boxes.inform(changedCertificateText(address, port, *pinned, fingerprint));
        return;
    }
    // Asked without a nested loop: the attempt waits for the answer, and
    // whatever ends it meanwhile closes the question.
    closeTrustQuestion();
    QWidget *over = m_dialog.isVisible() ? static_cast<QWidget *>(&m_dialog) : &m_window;
    auto *box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                firstUseQuestion(address, port, fingerprint, m_announcedFingerprint),
                                QMessageBox::NoButton,
                                over);
    box->setObjectName("TrustQuestion");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *trust = box->addButton(captions::trust(), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(captions::cancel(), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const QPointer<net::Connection> asking(socket.Socket());
    connect(box, &QMessageBox::finished, this, [=, this] {
        const bool trusted = box->clickedButton() == trust;
        guard([&] { trustAnswered(trusted, address, port, fingerprint, asking); });
    });
    m_trustQuestion = box;
    box->open();
}

void ChatSession::trustAnswered(bool trusted, const std::string &address, quint16 port,
                                const std::string &fingerprint,
                                const QPointer<net::Connection> &asking)
{
    m_trustQuestion = nullptr;
    net::TClientSocket &socket = clientSocket();
    // The attempt went meanwhile (given up, or failed): nothing is left to answer.
    if (!asking || asking != socket.Socket())
        return;
    if (!trusted) {
        m_failureTold = true;
        socket.refusePeer();
        return;
    }
    try {
        m_pins.remember(address, port, fingerprint);
    } catch (const net::TlsError &error) {
        // Joined all the same this once; the next time asks again.
        m_parts->boxes.reportLocal(
            captions::cannotRememberFingerprint(QString::fromLocal8Bit(error.what())));
    }
    if (asking == socket.Socket())
        socket.acceptPeer();
}

void ChatSession::closeTrustQuestion()
{
    if (!m_trustQuestion)
        return;
    QMessageBox *box = m_trustQuestion;
    m_trustQuestion = nullptr;
    disconnect(box, &QMessageBox::finished, this, nullptr);
    box->close();
}

bool ChatSession::joinRefused(const std::string &notice)
{
    using Refusal = client::ChatClient::Refusal;
    const Refusal refusal = m_window.refusal();
    if (refusal == Refusal::None)
        return false;
    // The room said no: trying again by itself would get the same answer.
    stopRejoin();
    m_dialog.setConnecting(false);
    // A password that was refused is nobody's any more.
    if (refusal == Refusal::Password)
        m_roomPassword.reset();
    if (refusal == Refusal::Password && notice == protocol::kPasswordNeeded) {
        askPassword();
        return true;
    }
    if (refusal == Refusal::PlainRefused)
        m_dialog.setSecure(true);
    m_parts->boxes.inform(notice);
    reopenDialog();
    return true;
}

void ChatSession::askPassword()
{
    auto *ask = new PasswordDialog(participantPasswordPrompt(roomLabel()), &m_window);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QDialog::finished, this, [this, ask](int result) {
        guard([&] {
            if (result != QDialog::Accepted) {
                reopenDialog();
                return;
            }
            m_password = ask->take();
            connectTo(m_triedAddress);
        });
    });
    m_passwordQuestion = ask;
    ask->open();
}

void ChatSession::plainCountChanged(std::size_t plain)
{
    const std::optional<std::size_t> before = std::exchange(m_plainCount, plain);
    if (hosting()) {
        // The host's list marks each of them; its transcript needs no count.
        const std::vector<std::string> items = roomThread().plainParticipantsAndWait();
        m_window.ListBox1->setPlainItems({items.begin(), items.end()});
    } else if (before != plain && (before || plain > 0)) {
        m_window.showNotice(plainCountNotice(plain));
    }
    if (before != plain)
        showSecurityState();
}

void ChatSession::showSecurityState()
{
    const QString detail = m_secure
                               ? captions::secureDetail(QString::fromStdString(m_peerFingerprint))
                               : captions::plainDetail();
    m_window.showSecurity(securityState(m_secure, m_peerFingerprint, m_plainCount.value_or(0)),
                          detail);
}

void ChatSession::showTrustedRooms()
{
    if (m_trustedRooms) {
        m_trustedRooms->raise();
        m_trustedRooms->activateWindow();
        return;
    }
    auto *dialog = new TrustedRoomsDialog(m_pins, m_parts->boxes, &m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_trustedRooms = dialog;
    dialog->show();
}

} // namespace ui
