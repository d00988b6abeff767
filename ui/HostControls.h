#pragma once

// The host's orders to its room, from the chat window: on a participant's row
// of 站上列表 (right click, or the menu key) 請出聊天室, 封鎖 for 10 分鐘, 1 小時
// or until the room closes, 禁言 / 解除禁言; in the transcript's menu a 聊天室
// submenu with 封鎖名單… and 鎖定聊天室 / 解除鎖定; the lock in the window's
// title; and the question before the host closes a room others are in.
//
// The window only asks: every order goes to the room's chat server on the
// server thread (ServerThread::moderateAndWait), which decides and tells
// everyone. What the room says (the host's lines, the new list) comes back to
// the window as it comes to everybody.
//
// Thread: the main thread, with the window.

#include "ChatServer.h"

#include <QDialog>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;
class TForm1;

namespace ui {

// 封鎖名單: each banned address with its nickname when banned and the time
// left, read afresh from the room every second while it shows; 解除封鎖 lifts
// the selected ban.
class BanListDialog : public QDialog {
    Q_OBJECT

public:
    explicit BanListDialog(TForm1 &window);

    // Reads the bans from the room now.
    void refresh();
    // Lifts the ban of the selected row.
    void liftSelected();

    QTableWidget *table() const { return m_table; }
    QPushButton *liftButton() const { return m_lift; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    TForm1 &m_window;
    QTableWidget *m_table;
    QPushButton *m_lift;
    QTimer *m_timer;
};

class HostControls : public QObject {
    Q_OBJECT

public:
    // The two lengths of a ban the menu offers besides "until the room closes".
    static constexpr std::chrono::minutes kShortBan{10};
    static constexpr std::chrono::minutes kLongBan{60};

    // Binds the list's row menu, adds the 聊天室 submenu to the transcript's
    // menu (hidden until a room opens) and the question before closing.
    explicit HostControls(TForm1 &window, QObject *parent = nullptr);

    // This program hosts a room from now on (true), or no longer.
    void setHosting(bool hosting);

    // The menu of online-list row `row`, not shown yet (the caller owns it);
    // null where there is none: not hosting, the host's own row, a
    // participant who has gone.
    QMenu *rowMenu(int row);
    QMenu *roomMenu() const { return m_roomMenu; }
    QAction *lockAction() const { return m_lock; }
    BanListDialog &banList() { return *m_banList; }

    // Whether the window may close: with others in the room the host is asked
    // first.
    bool mayClose();

private:
    // The reason the host gives for an order, as wire bytes ("" for none);
    // empty for 取消, or when it holds characters Big5 cannot carry (the
    // transcript names them).
    std::optional<std::string> askReason(const QString &title, const QString &label);
    void kick(std::uint64_t id, const QString &nickname);
    void ban(std::uint64_t id, const QString &nickname, std::optional<std::chrono::seconds> length);
    void setMuted(std::uint64_t id, const QString &nickname, bool muted);
    // What became of an order that could not be carried out, in the transcript.
    void tellRefused(server::ChatServer::Outcome outcome, const QString &nickname);
    void lockedChanged(bool locked);

    TForm1 &m_window;
    QMenu *m_roomMenu;
    QAction *m_banListAction;
    QAction *m_lock;
    BanListDialog *m_banList;
    bool m_hosting = false;
    bool m_locked = false;
};

} // namespace ui
