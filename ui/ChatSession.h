#pragma once

// One run of the program. It owns, in this order, and binds in its
// constructor, once:
//
// - the program's parts (ProgramParts): the message boxes, the settings, host
//   mode's room thread, this machine's name and addresses, and the client
//   session;
// - the chat window (TForm1), given those parts, which makes the client
//   session with itself as its view;
// - the connection dialog (TForm2), which starts from the defaults the
//   machine's name and the settings give;
// - the address lookup, the announcer of the room hosted here, the host's
//   orders to its room (HostControls), the rooms pinned (PinStore), and the
//   rejoin after a loss.
//
// Every event of those that the program acts on is bound there: the client
// session's hooks (before and after the join, the server's certificate, an
// error of its socket, which the room hears of in host mode), the room's count
// and lock, the forms' signals, the lookup and the announcer. The forms know
// nothing of each other; the session holds what the two would otherwise ask
// each other: the dialog says what was chosen, the window what happened to its
// connection, and the session tells each what to show.
//
// It owns the mode of the chat under way and everything host mode does
// differently:
//
// - host mode opens the room (the room thread's), ends the dialog
//   at once, says in the transcript where the others join, and joins the room
//   itself at this machine's address, or at loopback when that fails;
// - the host's own connection is made known to the server before its join;
// - the host speaks under the host's text, whatever its nickname;
// - a connection lost in client mode is joined again by itself, under the same
//   nickname: after a network fault with backoff (client::Backoff), at once
//   when the system says the network is back; after the host closed its room,
//   once the room is announced again. A bar in the window says what it does,
//   with 立即重試 and 取消 (which brings the dialog back beside the window);
//   the dialog stays one click away meanwhile. The host's room is on this
//   machine: there is nothing to rejoin;
// - in client mode a host name typed as the address is looked up first, and
//   the room joined is named in the transcript after every join; changing
//   rooms leaves this one (as the leave button does) and brings the dialog
//   back, and a rule separates one room's lines from the next's;
// - the room is announced on the LAN while it is open (DNS-SD, through the
//   system's Avahi daemon, where there is one), with its count kept current,
//   and a grey notice under the room's first line says whether it is, under
//   which name, or why not and what to do; each later change says so again;
// - the host keeps order in its room (HostControls), and a participant sent
//   out by a kick or a ban does not get the dialog back by itself;
// - the room ends with the window.
//
// A room with TLS (ui/PrivateRoom.h, ui/PinStore.h):
//
// - the room hosted here takes TLS with the host's certificate, made on the
//   first open and kept; its fingerprint is the line under the room's first
//   one and is announced with the room. The password the dialog gives (its
//   salted hash) keeps plain connections out; without one, 設定 → 接受未加密
//   的連線 says whether they may come. The host's own connection joins with
//   TLS, pinned to the room's own certificate, with a key of its own instead
//   of the password, so that it is never shut out;
// - a participant joins with TLS when 加密連線 is ticked, when the room's
//   record says it takes TLS, or when the address and port are pinned (then
//   always: a room that answers plain is not joined). The first certificate
//   of a room is asked about (信任 / 取消) and pinned; another one later is
//   refused with a box that shows both. A room that needs a password asks for
//   it, for that attempt only; a wrong one is refused with its reason and the
//   dialog comes back with its values;
// - under the list the window shows whether its connection is encrypted and,
//   in a room with TLS, how many are not (a notice when that changes); in the
//   host's list a plain participant has an open padlock.
//
// It also opens the interfaces dialog (設定 → 網路介面…) and applies what it
// chose at once: written to the settings, the announcement re-registered on
// the new set, and the dialog's search using it.
//
//   ui::ChatSession session;            // main: the parts as the system gives them
//   session.window().show();            // the dialog comes up on its activation

#include "AddressLookup.h"
#include "Backoff.h"
#include "ProgramParts.h"
#include "Unit1.h"
#include "Unit2.h"
#include "AnnounceNotices.h"
#include "ConnectionChoice.h"
#include "FoundRooms.h"
#include "RoomFinder.h"
#include "HostControls.h"
#include "PinStore.h"
#include "RoomAccess.h"
#include "RoomAnnouncer.h"
#include "Tls.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QMessageBox;

namespace net {
class Connection;
}

namespace ui {

// Thread: the main thread, with the two forms; the room thread takes its Room
// to the server thread while a room is open.
class ChatSession : public QObject {
    Q_OBJECT

public:
    // The address the host's own client falls back to when the machine's LAN
    // address cannot be joined: loopback always reaches the server on this
    // machine, so the host can always speak in its own room.
    static constexpr const char *kLoopbackAddress = "127.0.0.1";

    // What the dialog shows first on this machine: its name as the nickname,
    // unless the values of the last connection made say otherwise.
    static DialogDefaults dialogDefaults(ProgramParts &parts);

    // Takes `parts` (a test pins the machine's name and addresses on them
    // first), makes the window and the dialog from them and binds them all.
    explicit ChatSession(std::unique_ptr<ProgramParts> parts = std::make_unique<ProgramParts>());
    ChatSession(const ChatSession &) = delete;
    ChatSession &operator=(const ChatSession &) = delete;

    ProgramParts &parts() { return *m_parts; }
    TForm1 &window() { return m_window; }
    TForm2 &dialog() { return m_dialog; }

    // Starts the chat `choice` describes: in host mode opens the room (a port
    // that cannot be listened on raises the reason in the user's words), ends
    // the dialog, shows where the others join, then joins; in client mode
    // starts the attempt, and the dialog shows it pending.
    void open(const ConnectionChoice &choice);
    // True while this program hosts the room.
    bool hosting() const;
    // The host's orders to its room (kicks, bans, the lock).
    HostControls &hostControls() { return m_hostControls; }
    // Looks up the host names typed as the address (tests give their own).
    net::AddressLookup &addressLookup() { return m_lookup; }
    // When a lost connection is tried again (tests give shorter waits).
    void setBackoff(client::Backoff backoff) { m_backoff = std::move(backoff); }
    // What it does about a lost connection now.
    enum class Rejoin { Off, Waiting, Trying, WaitingForRoom };
    Rejoin rejoin() const { return m_rejoin; }
    // The rooms announced on the LAN, watched while waiting for a closed room
    // to open again.
    discovery::FoundRooms &announcedRooms() { return m_roomWatch.rooms(); }

    // Where the machine's interfaces come from, for the announcement, the
    // dialog's search and the interfaces dialog (tests give their own).
    void setInterfaceSource(discovery::RoomAnnouncer::InterfaceSource source);
    // What announces the room while it is open.
    discovery::RoomAnnouncer &announcer() { return m_announcer; }

    // The rooms pinned (tests give a file of their own).
    PinStore &pins() { return m_pins; }
    // The certificate's fingerprint of the room hosted here; empty before one opens.
    const std::string &hostFingerprint() const { return m_hostFingerprint; }
    // While the first certificate of a room is asked about: the box.
    QMessageBox *trustQuestion() const;
    // While a room's password is asked for: the dialog.
    QDialog *passwordQuestion() const;
    // 設定 → 已信任的聊天室… while it is up.
    QDialog *trustedRoomsDialog() const;

private:
    void guard(const std::function<void()> &body);
    // The parts the session works with most.
    server::ServerThread &roomThread() { return m_parts->roomThread; }
    const server::ServerThread &roomThread() const { return m_parts->roomThread; }
    net::TClientSocket &clientSocket() { return m_parts->client->socket(); }
    const net::TClientSocket &clientSocket() const { return m_parts->client->socket(); }
    // The dialog's mode changed: a pending attempt is given up, and host mode
    // shows this machine's address.
    void modeChosen(ConnectionChoice::Mode mode);
    // A pending attempt is given up (取消, or the other mode): nothing of it
    // comes later.
    void giveUpAttempt();
    // The client connection is up, its join not yet sent.
    void connected(const net::Connection &connection);
    void attemptFailed(const std::string &notice);
    void connectionLost();
    // The address is known (typed, or looked up): the attempt starts.
    void connectTo(const std::string &address);
    void nameLookedUp(const std::string &name, const std::vector<std::string> &addresses);
    // The join is listed: the transcript names the room.
    void roomJoined();
    // 換聊天室: leaves the room and brings the dialog back.
    void changeRooms();
    // Rejoining by itself after a loss.
    void startRejoin();
    void scheduleRetry();
    void retryNow();
    void stopRejoin();
    void showRejoinState();
    // The room joined last is announced on the LAN (again).
    bool roomAnnounced() const;
    // How the transcript names the room of the current attempt: its name on
    // the LAN, else the host name typed, with the address and port; or the
    // address and port alone.
    QString roomLabel() const;
    // Brings the dialog back beside the window for another connection, if
    // nothing else did.
    void reopenDialog();
    void windowClosed();

    // Announces the room it opens: "<nickname>的聊天室".
    void announce(const ConnectionChoice &choice, quint16 port);
    // A notice of the room on the LAN, when there is one to give.
    void tell(const QString &notice);
    // Opens the interfaces dialog, or brings it forward.
    void chooseInterfaces();
    void applyInterfaces(const discovery::InterfaceChoice &choice);

    // The host's certificate and who may come in, for the room about to open.
    void secureRoom(const ConnectionChoice &choice, const std::string &roomName);
    // The server showed its certificate: accepted when pinned (or the host's
    // own), refused with the box when another is pinned, asked about else.
    void peerCertificate(const std::string &fingerprint);
    void trustAnswered(bool trusted, const std::string &address, quint16 port,
                       const std::string &fingerprint, const QPointer<net::Connection> &asking);
    void closeTrustQuestion();
    // The room asked for its password: asked of the user, then tried again.
    void askPassword();
    // A refusal of the join (nickname, password, plain): told, and the
    // dialog back; true when `notice` was one.
    bool joinRefused(const std::string &notice);
    void plainCountChanged(std::size_t plain);
    void showSecurityState();
    void showTrustedRooms();
    void setPlainAdmission(bool admitted);

    // The parts first, so that they outlive the forms that show them; then
    // the window, which makes the client session, then the dialog.
    std::unique_ptr<ProgramParts> m_parts;
    TForm1 m_window;
    TForm2 m_dialog;
    // After the forms, so that nothing they report reaches a form that has gone.
    net::AddressLookup m_lookup;
    discovery::RoomAnnouncer m_announcer;
    discovery::RoomAnnouncer::InterfaceSource m_interfaceSource;
    AnnounceNotices m_notices;
    QPointer<QDialog> m_interfacesDialog;
    HostControls m_hostControls;
    // The host sent this program out of its room: the end that follows is no
    // loss to join again from at once.
    bool m_removed = false;
    // The latest choice the dialog made.
    std::optional<ConnectionChoice> m_choice;
    // The current attempt or connection (client mode): the address tried,
    // the host name it came from when one was typed, the room's name on the
    // LAN where the dialog listed it (UTF-8).
    std::string m_triedAddress;
    std::string m_triedName;
    std::string m_roomName;
    // The fingerprint the room's record on the LAN gives (grouped), empty when
    // it gives none or the room was not listed.
    std::string m_announcedFingerprint;
    // The address and port of the room joined last, for the rule between two
    // rooms' lines.
    std::optional<std::pair<std::string, quint16>> m_lastRoom;

    client::Backoff m_backoff;
    Rejoin m_rejoin = Rejoin::Off;
    // The attempt under way is the session's own (no box when it fails).
    bool m_autoAttempt = false;
    QTimer m_retryTimer;
    QTimer m_countdown;
    QElapsedTimer m_waitStarted;
    std::chrono::milliseconds m_wait{0};
    // While waiting for a closed room: the rooms announced on the LAN.
    discovery::RoomFinder m_roomWatch;
    bool m_closing = false;

    PinStore m_pins;
    // The room hosted here: its TLS, who may come in (hashes only), the key
    // of the host's own connection.
    std::shared_ptr<const net::TlsContext> m_hostContext;
    std::string m_hostFingerprint;
    server::RoomAccess m_access;
    std::string m_hostKey;
    QPointer<QMessageBox> m_trustQuestion;
    QPointer<QDialog> m_passwordQuestion;
    QPointer<QDialog> m_trustedRooms;
    // The failure of the attempt under way has been told already (the
    // certificate refused, by the user or with its box).
    bool m_failureTold = false;
    // The password the room asked for, for the next attempt only.
    std::optional<std::string> m_password;
    // The password of the room joined (address and port), kept for its
    // rejoins until the user chooses again.
    std::optional<std::string> m_roomPassword;
    std::pair<std::string, quint16> m_passwordRoom;
    // The connection up now: encrypted, the server's fingerprint, and the
    // latest count of plain participants (none yet).
    bool m_secure = false;
    std::string m_peerFingerprint;
    std::optional<std::size_t> m_plainCount;
};

} // namespace ui
