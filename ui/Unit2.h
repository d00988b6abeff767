#pragma once

// The connection dialog (unit Unit2): client or host mode, nickname, server
// address and port. Its first button hands the choice to the chat window, which
// opens its sockets; the dialog ends once the chat can begin.

#include "ConnectionChoice.h"

#include <QDialog>

#include <functional>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TForm1;

class TForm2 : public QDialog {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 248;
    static constexpr int kClientHeight = 120;
    // Longest nickname the box takes, so that a join and a line stay far below
    // the server's limit for bytes without an end of message.
    static constexpr int kMaxNameLength = 64;

    explicit TForm2(TForm1 &form1, QWidget *parent = nullptr);

    void FormCreate();
    void RadioButton1Click();
    void Button1Click();
    void Button2Click();

    // What the boxes hold now; converting the port may throw. Blanks around
    // the address (a paste often brings some) are not part of it.
    ui::ConnectionChoice choice() const;

    // While an attempt to connect is pending, Button1 reads "連線中…" and
    // cannot be pressed; the boxes stay editable.
    void setConnecting(bool connecting);
    bool connecting() const { return m_connecting; }

    // Ends the dialog as cancelled: only for the chat window, when it closes.
    void cancel() { QDialog::done(QDialog::Rejected); }
    // Esc, or a close from the window manager, does not end the dialog: the
    // chat window left behind would have no way to connect. Only 結束 and a
    // successful 連線 or 聽候 end it.
    void reject() override {}

    QFrame *Panel1 = nullptr;
    QGroupBox *RadioGroup1 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *NAME = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *IPADDR = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *PORT = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void guard(const std::function<void()> &body);

    // Button1's caption for the mode chosen now.
    QString startCaption() const;

    TForm1 &Form1;
    bool m_connecting = false;
};
