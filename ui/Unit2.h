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

    // What the boxes hold now; converting the port may throw.
    ui::ConnectionChoice choice() const;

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

    TForm1 &Form1;
};
