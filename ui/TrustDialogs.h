#pragma once

// The small dialogs of a room with TLS:
//
// - PasswordDialog: one password box (its text never shown), 確定 and 取消;
//   the host's 密碼… in the connection dialog, and the question a room asks
//   when it needs a password. Its box is emptied as soon as its text has been
//   taken (take()), so that the password does not stay in the widget.
// - TrustedRoomsDialog (設定 → 已信任的聊天室…): the pinned rooms, each with
//   its fingerprint, and 刪除 for the one selected, which forgets its pin at
//   once: the next connection to it asks again, as the first did.

#include "PinStore.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui {

class MessageBoxes;

// Thread: the main thread.
class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    PasswordDialog(const QString &prompt, QWidget *parent = nullptr);

    // The password typed (UTF-8), and the box emptied.
    std::string take();
    QLineEdit *box() const { return m_box; }

private:
    QLineEdit *m_box = nullptr;
};

// Thread: the main thread.
class TrustedRoomsDialog : public QDialog {
    Q_OBJECT

public:
    // A pin that cannot be forgotten (the file cannot be written) is said in `boxes`.
    TrustedRoomsDialog(PinStore &pins, MessageBoxes &boxes, QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }
    QPushButton *deleteButton() const { return m_delete; }

private:
    void fill();
    void forgetSelected();

    PinStore &m_pins;
    MessageBoxes &m_boxes;
    QListWidget *m_list = nullptr;
    QPushButton *m_delete = nullptr;
    QLabel *m_empty = nullptr;
};

} // namespace ui
