#pragma once

// The chat window (unit Unit1): the transcript, the online list and the input
// row. It owns the server socket (used in host mode), the client socket (used in
// both modes) and the host-name look-up, and binds every event of those sockets,
// once, in its constructor, to the server and client objects. Its own controls'
// handlers hand the work to the same objects. Every handler runs inside the
// error guard.

#include "AppShell.h"
#include "ChatClient.h"
#include "ChatServer.h"
#include "ClientSocket.h"
#include "ConnectionChoice.h"
#include "HostLookup.h"
#include "OnlineListView.h"
#include "ServerThread.h"
#include "Settings.h"
#include "Transcript.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TForm2;

// Thread: the main thread, as every widget; it hands the room to ServerThread.
class TForm1 : public QWidget, private client::ClientView {
    Q_OBJECT

    // First, so that it is there for the server's thread from the start and
    // outlives it.
    ui::MessageBoxes m_boxes;

public:
    static constexpr int kClientWidth = 567;
    static constexpr int kClientHeight = 385;
    // Longest line the input box takes: one message stays far below the
    // server's limit for bytes without an end of message.
    static constexpr int kMaxLineLength = 8000;
    // How long the window waits to be activated before it shows the dialog anyway.
    static constexpr int kActivationGraceMs = 500;

    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The connection dialog, created after this window; shown on first activation.
    void setDialog(TForm2 *dialog) { Form2 = dialog; }

    // The address the host's own client falls back to when the machine's LAN
    // address cannot be joined: loopback always reaches the server on this
    // machine, so the host can always speak in its own room.
    static constexpr const char *kLoopbackAddress = "127.0.0.1";

    // Starts the chat the dialog's choice describes: in host mode opens the
    // server, ends the dialog, shows where the others join, then opens the
    // client connection; in client mode starts the attempt, and the dialog
    // shows it pending.
    void openChat(const ui::ConnectionChoice &choice);
    // Gives up an attempt that is still pending (the dialog's mode changed).
    void abandonAttempt();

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

    // Components.
    // Host mode's chat room, on a thread of its own while it is open.
    server::ServerThread ServerSocket1;
    net::TClientSocket ClientSocket1;
    net::TTcpServer TcpServer1;

    ui::MessageBoxes &boxes() { return m_boxes; }
    TForm2 *dialog() const { return Form2; }
    // What the program remembers between runs; the dialog starts from it.
    ui::Settings &settings() { return m_settings; }
    // Chat lines that came while the window was not active, since it last was.
    int unreadLines() const { return m_unread; }

signals:
    // The window has closed: the program ends (main connects this to quit).
    void closed();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void guard(const std::function<void()> &body);

    // The client connection is up: in host mode the server learns which of its
    // connections is the host's own.
    void markHostConnection(const net::Connection &connection);

    // client::ClientView
    void appendLine(const std::string &line) override;
    void appendNotice(const std::string &notice) override;
    // A notice of this window's own, never sent; it may name characters that
    // Big5 lacks, so it comes as text rather than bytes.
    void showNotice(const QString &notice);
    void clearList() override;
    void setList(const std::vector<std::string> &items) override;
    void endDialog() override;
    void attemptFailed(const std::string &notice) override;
    void connectionLost() override;

    // Brings the dialog back for another connection, if nothing else did.
    void reopenDialog();

    // A chat line came while the window was not active: the title counts it
    // and the task bar is asked to call the user, once per turn of the loop.
    void noteUnread();
    void showUnread();

    ui::Settings m_settings;
    client::ChatClient m_client;
    TForm2 *Form2 = nullptr;
    // The dialog's latest choice, remembered once its connection has been made.
    std::optional<ui::ConnectionChoice> m_choice;
    // The nickname of the latest choice: the join and every line go under it.
    std::string_view nickname() const
    {
        return m_choice ? std::string_view(m_choice->nickname) : std::string_view();
    }
    void activateOnce();

    bool m_activated = false;
    bool m_shown = false;
    bool m_closing = false;
    int m_unread = 0;
    bool m_unreadPending = false;
};
