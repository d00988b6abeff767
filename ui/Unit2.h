#pragma once

// The connection dialog (unit Unit2): client or host mode, nickname, server
// address and port. It is given what to show as a value, and it tells what the
// user chose through its signals; it knows nothing of the chat window. The
// chat session opens the sockets and tells the dialog when to end.

#include "AddressBox.h"
#include "ConnectionChoice.h"
#include "FoundRooms.h"
#include "LanInterfaces.h"
#include "RoomFinder.h"
#include "RoomRows.h"
#include "SubnetProbe.h"

#include <QDialog>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace ui {
class MessageBoxes;
}

// Thread: the main thread, as every widget, beside the chat window.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 248;
    static constexpr int kClientHeight = 120;
    // What the nickname box holds: far more than a nickname may be
    // (ui::kMaxNicknameCharacters), so that a long paste is refused with its
    // length instead of being cut where the user may not see it, and still far
    // below the server's limit for bytes without an end of message.
    static constexpr int kNameBoxLength = 1000;

    // `boxes` shows why a nickname or a port is refused, and every error that
    // escapes a handler.
    TForm2(const ui::DialogDefaults &defaults, ui::MessageBoxes &boxes, QWidget *parent = nullptr);
    ~TForm2() override;

    void FormCreate(const ui::DialogDefaults &defaults);
    void RadioButton1Click();
    void Button1Click();
    void Button2Click();
    // 搜尋: looks for rooms that do not announce themselves on the attached
    // subnets, on the port in PORT; while it runs, the same button stops it.
    // What it leaves out (an interface not chosen, one not connected, a
    // subnet too large) is named in the list under what it finds; where that
    // leaves nothing to search, a box says so, and offers the interfaces
    // dialog where choosing an interface would help.
    void Button3Click();

    // 密碼…, in host mode in the place of 搜尋: asks the room's password (none
    // when left empty), kept only as its salted hash until the room opens.
    void PasswordButtonClick();

    // What the boxes hold now; the port is 0 when the box holds no valid port.
    ui::ConnectionChoice choice() const;
    bool hostMode() const;

    // Shows the address others reach this machine at (host mode).
    void showHostAddress(const QString &address);

    // While an attempt to connect is pending, Button1 reads "取消" and gives
    // the attempt up; Enter presses nothing meanwhile (a second Enter never
    // gives it up), and the boxes stay editable.
    void setConnecting(bool connecting);
    bool connecting() const { return m_connecting; }

    // The chat can begin: the dialog ends as accepted, if it is still up.
    void end();
    // Ends the dialog as cancelled: only for the chat window, when it closes.
    void cancel() { QDialog::done(QDialog::Rejected); }
    // After a lost connection: an ordinary window with a frame, beside
    // `window`, that leaves the chat window usable. Esc or its close box hides it.
    void showBeside(const QWidget &window);
    // The servers connected to last, newest first, for the address box's list.
    void setRecent(const std::vector<std::pair<QString, std::uint16_t>> &servers);
    // Which interfaces the search uses beyond the rule (the settings), and
    // where the interfaces come from (the machine's, unless a test gives its
    // own). The next search uses them.
    void setInterfaceChoice(const discovery::InterfaceChoice &choice) { m_interfaces = choice; }
    void setInterfaceSource(std::function<std::vector<discovery::InterfaceFacts>()> source)
    {
        m_interfaceSource = std::move(source);
    }

    // The first time, modal over the chat window, Esc or a close from the
    // window manager does not end the dialog: the chat window would have no
    // way to connect. Beside the window after a loss, they hide it.
    void reject() override;

    // Whether a room is known to take TLS (it is pinned): the session says.
    // 加密連線 is ticked for such a room when the dialog comes up and when a
    // row of the list is picked, and for a room whose record says it takes TLS.
    void setKnownSecure(std::function<bool(const std::string &address, std::uint16_t port)> known)
    {
        m_knownSecure = std::move(known);
    }
    // Ticks or unticks 加密連線 (client mode).
    void setSecure(bool secure);
    // Whether a password is set for the room to open (host mode).
    bool hasRoomPassword() const { return m_roomPassword != nullptr; }

    // The rooms the address box lists: announced on the LAN while the dialog
    // is up, found by the search, and the last servers connected to.
    discovery::RoomFinder &finder() { return m_finder; }
    discovery::FoundRooms &rooms() { return m_finder.rooms(); }
    discovery::SubnetProbe &search() { return m_finder.search(); }

signals:
    // Button1 was pressed and the boxes hold a nickname and a port that can be used.
    void choiceMade(const ui::ConnectionChoice &choice);
    // The other mode was chosen.
    void modeChosen(ui::ConnectionChoice::Mode mode);
    // 取消 was pressed while an attempt was pending.
    void attemptCancelled();
    // 結束 was pressed: the program is to end.
    void quitChosen();
    // The user asked for the interfaces dialog (from the box of a search
    // that had nothing to search).
    void interfacesWanted();

public:
    QFrame *Panel1 = nullptr;
    QGroupBox *RadioGroup1 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *NAME = nullptr;
    QLabel *Label1 = nullptr;
    ui::AddressBox *IPADDR = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *PORT = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    // Host mode's 密碼…, where client mode has 搜尋 (Button3).
    QPushButton *PasswordButton = nullptr;
    // 加密連線, the padlock at the end of the address box (client mode).
    QAction *SecureAction = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void guard(const std::function<void()> &body);
    // Shows why the boxes cannot be used and puts the focus where to change it.
    void refuse(const QString &reason, QWidget *box);
    void searchEnded();

    // Button1's caption for the mode chosen now.
    QString startCaption() const;
    // 搜尋 or 密碼…, the padlock or none, for the mode chosen now.
    void showModeControls();
    // 加密連線 as the room at the box's address and port is known.
    void tickKnownSecure();

    ui::MessageBoxes &m_boxes;
    bool m_connecting = false;
    // Shown beside the chat window, not over the screen's middle.
    bool m_beside = false;
    // Browses while the dialog is up; searches when 搜尋 is pressed.
    discovery::RoomFinder m_finder;
    // Its rows in the dialog's words, for the address box.
    ui::RoomRows m_rows{m_finder.rooms()};
    discovery::InterfaceChoice m_interfaces;
    std::function<std::vector<discovery::InterfaceFacts>()> m_interfaceSource;
    std::function<bool(const std::string &, std::uint16_t)> m_knownSecure;
    std::shared_ptr<const server::RoomPassword> m_roomPassword;
};
