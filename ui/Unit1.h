#pragma once

// The chat window (unit Unit1): the transcript, the online list, the input
// row, the transcript's menu and the rejoin bar. It owns its widgets and what
// serves them alone (the transcript's file, the notifications of its lines),
// none of the program's parts: those it works with (the room, the client
// session, the machine's name and addresses, the settings and the boxes) are
// the chat session's (ProgramParts), given to it, and it keeps them under the
// names the design gives its components: ServerSocket1, ClientSocket1,
// TcpServer1. It is the client session's view: what the client tells, it
// shows, and what the chat session acts on it tells through its signals. Its
// own controls' handlers hand the work to the client; its menu's settings are
// applied and remembered at once. It knows nothing of the dialog. Every
// handler runs inside the error guard.

#include "AppShell.h"
#include "ChatClient.h"
#include "ClientSession.h"
#include "ChatServer.h"
#include "ClientSocket.h"
#include "HostLookup.h"
#include "Notifier.h"
#include "OnlineListView.h"
#include "ProgramParts.h"
#include "ServerThread.h"
#include "Settings.h"
#include "Transcript.h"
#include "TranscriptLog.h"

#include <QWidget>

#include <functional>
#include <string>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

// Thread: the main thread, as every widget.
class TForm1 : public QWidget, private client::ClientView {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 567;
    static constexpr int kClientHeight = 385;
    // Longest line the input box takes: one message stays far below the
    // server's limit for bytes without an end of message.
    static constexpr int kMaxLineLength = 8000;
    // How long the window waits to be activated before it shows the dialog anyway.
    static constexpr int kActivationGraceMs = 500;
    // Box-drawing characters in the rule between two rooms' lines.
    static constexpr int kRuleLength = 40;

    // Shows and works with `parts`, which outlive the window; makes their
    // client session, with itself as its view, and ends it when it goes.
    explicit TForm1(ui::ProgramParts &parts, QWidget *parent = nullptr);
    ~TForm1() override;

    // Who this program is in the chat under way: the join goes out under
    // `nickname`, every line under `speaker` (Big5 bytes).
    void setParticipant(std::string nickname, std::string speaker);
    // A notice of this program's own in the transcript, never sent; it may
    // name characters that Big5 lacks, so it comes as text rather than bytes.
    void showNotice(const QString &notice);

    // Leaves the room for another (換聊天室): the leave goes out as the leave
    // button sends it, the connection closes and the list empties; the window
    // stays, with its transcript.
    void leaveRoom();
    // The connection dialog's action reads 換聊天室 while `inRoom` (it leaves
    // the room first), else 重新連線.
    void setInRoom(bool inRoom);
    // The bar above the input row that says what the program does about a
    // lost connection, with 立即重試 and 取消; hidden while `text` is empty.
    void showRejoin(const QString &text);
    QFrame *rejoinBar() const { return m_rejoinBar; }
    QLabel *rejoinText() const { return m_rejoinText; }
    QPushButton *retryNowButton() const { return m_retryNow; }
    QPushButton *stopRetryingButton() const { return m_stopRetrying; }
    // The server said its host closed the room before the connection ended.
    bool roomWasClosed() const { return m_client.roomClosed(); }
    // How many the last online list of a room held.
    std::size_t lastRoomSize() const { return m_roomSize; }
    // The server refused the join for its nickname (the dialog tells it).
    bool joinRefused() const { return m_client.joinRefused(); }
    // The room the transcript's lines now belong to, as the session names it:
    // where 自動儲存對話記錄 writes them from now on.
    void startLog(const QString &room);
    ui::TranscriptLog &transcriptLog() { return m_log; }
    QAction *autoSaveAction() const { return m_autoSave; }
    // Whether the next join shows the lines of before it (see ChatClient).
    void setTakeHistory(bool take) { m_client.setTakeHistory(take); }
    // A rule across the transcript, between one room's lines and the next's.
    void showRoomRule();
    // Why the server refused the join, when it did (see ChatClient).
    client::ChatClient::Refusal refusal() const { return m_client.refusal(); }
    // The state of this window's own connection, under the list (已加密 with
    // the fingerprint, or 未加密, and the plain participants); hidden while
    // `state` is empty. `detail` is its tooltip.
    void showSecurity(const QString &state, const QString &detail = QString());
    QLabel *securityLabel() const { return m_security; }
    // 設定 → 接受未加密的連線 (the room hosted here) and 已信任的聊天室….
    QAction *plainAdmissionAction() const { return m_plainAdmission; }
    QAction *trustedRoomsAction() const { return m_trustedRooms; }

    // Handlers.
    void FormActivate();
    void FormCloseQuery();
    void Button1Click();
    // Enter in TALK sends the line; true when the key was taken.
    bool TALKKeyPress(int key);
    void Button3Click();

    // Controls.
    ui::Transcript *Memo1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    ui::OnlineListView *ListBox1 = nullptr;
    QFrame *Panel1 = nullptr;
    QLineEdit *TALK = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button3 = nullptr;

private:
    ui::ProgramParts &m_parts;

public:
    // Components, the chat session's parts (ProgramParts).
    // Host mode's chat room, on a thread of its own while it is open.
    server::ServerThread &ServerSocket1;

private:
    // The connection to a chat server, in both modes: the client socket and
    // the client, bound to each other there. Made here, in the parts' place
    // for it: the window is its view from the start.
    client::ClientSession &m_clientSession;

public:
    net::TClientSocket &ClientSocket1;
    // This machine's name and the addresses others reach it at.
    net::TTcpServer &TcpServer1;

    ui::MessageBoxes &boxes() { return m_parts.boxes; }
    // Brings the connection dialog back (the transcript's menu, Ctrl+R): after
    // a lost connection, or while in a room as a participant, to change rooms.
    QAction *reconnectAction() const { return m_reconnect; }
    // The transcript menu's 設定 submenu: what the user may change while the
    // program runs, each applied at once.
    QMenu *settingsMenu() const { return m_settingsMenu; }
    QAction *historyAction() const { return m_history; }
    // 設定 → 網路介面…: which interfaces the room is announced on and searched through.
    QAction *interfacesAction() const { return m_interfacesAction; }
    // What the program remembers between runs; the dialog starts from it.
    ui::Settings &settings() { return m_parts.settings; }
    // Chat lines that came while the window was not active, since it last was.
    int unreadLines() const { return m_unread; }
    // Desktop notifications of those lines.
    ui::Notifier &notifier() { return m_notifier; }
    // Asked before the window closes, ahead of the question whether to save:
    // false keeps it open (host mode asks whether to close a room others
    // are in).
    void setCloseCheck(std::function<bool()> check) { m_closeCheck = std::move(check); }
    // Shown after the title, "聊天室（已鎖定）" (empty: nothing).
    void setTitleNote(const QString &note);

signals:
    // First activation: the connection dialog is to come up.
    void dialogWanted();
    // The join is on its way: the dialog may end.
    void chatReady();
    // An attempt to connect failed; `notice` (Big5) says why.
    void attemptFailedWith(const std::string &notice);
    // The connection to the server was lost.
    void connectionDropped();
    // The server listed this program's join: it is in the room.
    void joinedRoom();
    // The connection is about to end by the host's order (a kick or a ban):
    // connectionDropped follows.
    void removedFromRoom();
    // The user asked for the connection dialog again.
    void reconnectWanted();
    // The rejoin bar's buttons.
    void retryNowWanted();
    void stopRetryingWanted();
    // The user asked for the interfaces dialog.
    void interfacesWanted();
    // Inside TLS: how many in the latest list are plain participants.
    void plainCountChanged(std::size_t plain);
    // 設定 → 已信任的聊天室….
    void trustedRoomsWanted();
    // 設定 → 接受未加密的連線 turned on or off.
    void plainAdmissionChosen(bool admitted);
    // The window has closed: the program ends (main connects this to quit).
    void closed();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void guard(const std::function<void()> &body);
    // Places the controls for the window's size.
    void layOut();
    // Whether the program may end now: with chat lines not saved, the user is
    // asked first, and may save them, drop them or stay.
    bool mayEnd();

    // client::ClientView
    void appendLine(const std::string &line) override;
    void appendNotice(const std::string &notice) override;
    void clearList() override;
    void setList(const std::vector<std::string> &items) override;
    void endDialog() override;
    void attemptFailed(const std::string &notice) override;
    void connectionLost() override;
    void joined() override;
    void appendHistory(const std::string &countLine, const std::vector<std::string> &lines) override;
    void removedByHost() override;
    void setPlainCount(std::size_t plain) override;

    // 設定 → 自動儲存對話記錄 turned on or off.
    void setAutoSave(bool on);
    // 設定 → 加入前的訊息: asks how many of the last lines a joiner of the
    // room hosted here gets.
    void askHistoryLines();
    // A chat line came while the window was not active: the title counts it
    // and the task bar is asked to call the user, once per turn of the loop.
    void noteUnread();
    void showUnread();

    ui::Settings &m_settings = m_parts.settings;
    ui::MessageBoxes &m_boxes = m_parts.boxes;
    client::ChatClient &m_client = m_clientSession.client();
    // Set by the session for the chat under way.
    std::string m_nickname;
    std::string m_speaker;
    QAction *m_reconnect = nullptr;
    QMenu *m_settingsMenu = nullptr;
    QFrame *m_rejoinBar = nullptr;
    QLabel *m_rejoinText = nullptr;
    QPushButton *m_retryNow = nullptr;
    QPushButton *m_stopRetrying = nullptr;
    QAction *m_history = nullptr;
    QAction *m_autoSave = nullptr;
    ui::TranscriptLog m_log;
    QString m_logRoom;
    std::size_t m_roomSize = 0;
    QAction *m_interfacesAction = nullptr;
    std::function<bool()> m_closeCheck;
    QString m_titleNote;
    QAction *m_plainAdmission = nullptr;
    QAction *m_trustedRooms = nullptr;
    QLabel *m_security = nullptr;
    void activateOnce();

    bool m_activated = false;
    bool m_shown = false;
    bool m_closing = false;
    int m_unread = 0;
    bool m_unreadPending = false;
    ui::Notifier m_notifier;
};
