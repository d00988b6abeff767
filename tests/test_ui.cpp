// The chat window and the connection dialog as real widgets on the offscreen
// platform, talking to a scripted server over loopback TCP; and the program
// shell: title, error text and message boxes.

#include "AnnounceNotices.h"
#include "AppShell.h"
#include "ChatClient.h"
#include "ChatSession.h"
#include "Texts.h"
#include "DialogInput.h"
#include "InterfacesDialog.h"
#include "Big5.h"
#include "ChatServer.h"
#include "Protocol.h"
#include "Room.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowSupport.h"
#include "WireText.h"
#include "HostControls.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QListView>
#include <QTableWidget>
#include <QHostAddress>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using testing_support::hex;
using testing_support::kWaitMs;
using testing_support::ModalWatcher;
using testing_support::pressOk;
using testing_support::visibleBoxOnly;
using testing_support::Watchdog;
using testing_support::qbytes;
using testing_support::savedLines;
using testing_support::ScriptedServer;
using testing_support::str;

// Big5 bytes the tests type, expect or send.
const QByteArray kNameBig5 = qbytes(big5::kMing);
const QByteArray kNiHaoBig5 = qbytes(big5::kHello);
const QByteArray kFromBig5 = qbytes(big5::kFrom);
const QString kName = QStringLiteral("小明");

std::string hex(const QByteArray &bytes) { return hex(str(bytes)); }

// What the window sends to join under `nickname`, and to say `line` as 小明.
QByteArray joinBytes(const QByteArray &nickname) { return "1001\r" + nickname + "\r\x1b"; }
QByteArray sayBytes(const QByteArray &line)
{
    return "1002\r" + kNameBig5 + "\r" + line + "\r\x1b";
}

// Text as an input method commits it: the way Chinese is typed.
void commit(QWidget *widget, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

QString caption(const QWidget *widget)
{
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    return {};
}

// The chat window with its dialog created after it, as the program makes them,
// and a scripted server to talk to.
class ChatWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        dlg.NAME->setText(kName);
    }

    // Shows the window; the dialog comes up by itself, `typing` does what the
    // user does in it, and its 連線 takes the window to the scripted server.
    // Returns once the join under `nickname` has arrived and the dialog is down.
    void showAndJoin(const std::function<void()> &typing = {},
                     const QByteArray &nickname = kNameBig5)
    {
        dlg.IPADDR->setText(QStringLiteral("127.0.0.1"));
        dlg.PORT->setText(QString::number(server.port()));
        bool pressed = false;
        ModalWatcher user([&](QWidget *modal) {
            if (modal == &dlg && !pressed) {
                pressed = true;
                if (typing)
                    typing();
                QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            }
        });
        form1.show();
        const QByteArray join = joinBytes(nickname);
        ASSERT_EQ(hex(server.take(join.size())), hex(join));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, kWaitMs));
        ASSERT_TRUE(form1.ClientSocket1.Connected());
    }

    QStringList transcript() const { return testing_support::transcriptOf(form1); }
    QStringList onlineList() const { return testing_support::onlineListOf(form1); }

    bool waitForLines(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return transcript().size() >= count; }, kWaitMs);
    }

    Watchdog watchdog;
    ScriptedServer server;
    testing_support::ProgramRig program;
    TForm1 &form1 = program.form;
    TForm2 &dlg = *program.dialog;
};

// --- Layout ------------------------------------------------------------------

TEST_F(ChatWindow, ControlsSitWhereTheLayoutPutsThem)
{
    EXPECT_EQ(form1.windowTitle(), QStringLiteral("聊天室"));
    EXPECT_EQ(form1.minimumSize(), QSize(567, 385));
    EXPECT_EQ(form1.size(), QSize(567, 385));

    struct Control {
        const char *name;
        QRect rect;
        QString caption;
    };
    const Control controls[] = {
        {"Memo1", {0, 0, 382, 346}, {}},
        {"GroupBox1", {382, 0, 185, 346}, QStringLiteral("站上列表")},
        {"ListBox1", {2, 15, 181, 329}, {}},
        {"Panel1", {0, 346, 567, 39}, {}},
        {"TALK", {6, 7, 397, 21}, {}},
        {"Button1", {408, 6, 75, 22}, QStringLiteral("SAY")},
        {"Button3", {483, 6, 76, 22}, QStringLiteral("離開聊天室")},
    };
    for (const Control &control : controls) {
        SCOPED_TRACE(control.name);
        const auto *widget = form1.findChild<QWidget *>(control.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), control.rect);
        EXPECT_EQ(caption(widget), control.caption);
    }
    EXPECT_EQ(form1.ListBox1->parentWidget(), form1.GroupBox1);
    EXPECT_EQ(form1.TALK->parentWidget(), form1.Panel1);
    EXPECT_EQ(form1.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(form1.Memo1->isReadOnly());
}

// The window may be made larger: the transcript and the list grow (the list a
// third of the extra width), the input row stays at the bottom, its buttons at
// the right edge.
TEST_F(ChatWindow, AWiderWindowGivesTheRoomToTheTranscriptAndTheList)
{
    ModalWatcher user([&](QWidget *modal) {
        if (modal == &dlg)
            dlg.cancel();
    });
    form1.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form1));
    EXPECT_EQ(form1.size(), QSize(567, 385));
    form1.resize(867, 485);
    const std::pair<QWidget *, QRect> controls[] = {
        {form1.Memo1, {0, 0, 582, 446}},   {form1.GroupBox1, {582, 0, 285, 446}},
        {form1.ListBox1, {2, 15, 281, 429}}, {form1.Panel1, {0, 446, 867, 39}},
        {form1.TALK, {6, 7, 697, 21}},     {form1.Button1, {708, 6, 75, 22}},
        {form1.Button3, {783, 6, 76, 22}},
    };
    for (const auto &[widget, rect] : controls) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->geometry(), rect);
    }
    // Never smaller than the first size.
    form1.resize(300, 200);
    EXPECT_EQ(form1.size(), QSize(567, 385));
}

TEST_F(ChatWindow, DialogIsFramelessWithItsCaptions)
{
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dlg.size(), QSize(248, 120));

    const std::pair<const char *, QString> captions[] = {
        {"RadioGroup1", QStringLiteral("設定網路存取模式")},
        {"RadioButton1", QStringLiteral("Client端")},
        {"RadioButton2", QStringLiteral("Server端")},
        {"Label3", QStringLiteral("稱呼")},
        {"Label1", QStringLiteral("IP位址")},
        {"Label2", QStringLiteral("PORT")},
        {"PORT", QStringLiteral("7878")},
        {"Button1", QStringLiteral("連線")},
        {"Button2", QStringLiteral("結束")},
    };
    for (const auto &[name, text] : captions) {
        SCOPED_TRACE(name);
        const auto *widget = dlg.findChild<QWidget *>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(caption(widget), text);
    }
    EXPECT_TRUE(dlg.RadioButton1->isChecked());
    EXPECT_FALSE(dlg.RadioButton2->isChecked());

    // Host mode shows this machine's address and turns 連線 into 聽候.
    form1.TcpServer1.setNameSource([] { return std::string("127.0.0.1"); });
    dlg.RadioButton2->click();
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("聽候"));
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("127.0.0.1"));
    dlg.RadioButton1->click();
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("連線"));

    // The nickname starts as the host's name, read as Big5.
    form1.TcpServer1.setNameSource([] { return big5::kMing; });
    TForm2 fresh(ui::ChatSession::dialogDefaults(program.session->parts()), form1.boxes());
    EXPECT_EQ(fresh.NAME->text(), kName);
}

// The dialog comes up, modal, once; then the transcript has the focus and Tab
// walks the window's controls in their order.
TEST_F(ChatWindow, DialogComesUpOnceThenTabWalksTheWindow)
{
    int dialogShown = 0;
    ModalWatcher user([&](QWidget *modal) {
        if (modal == &dlg) {
            ++dialogShown;
            dlg.cancel();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            pressOk(box);
        }
    });
    form1.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogShown == 1; }, kWaitMs));
    EXPECT_TRUE(dlg.isModal());
    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));

    EXPECT_EQ(QApplication::focusWidget(), form1.Memo1);
    for (QWidget *next :
         {static_cast<QWidget *>(form1.ListBox1), static_cast<QWidget *>(form1.Button1),
          static_cast<QWidget *>(form1.TALK), static_cast<QWidget *>(form1.Button3),
          static_cast<QWidget *>(form1.Memo1)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next->objectName());
    }

    // A box going down activates the window again: the dialog stays down.
    form1.boxes().inform(big5::kCannotConnect);
    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogShown, 1);
}

TEST_F(ChatWindow, EndInTheDialogClosesTheWindow)
{
    QSignalSpy closed(&form1, &TForm1::closed);
    ModalWatcher user([&](QWidget *modal) {
        if (modal == &dlg)
            QTest::mouseClick(dlg.Button2, Qt::LeftButton);
    });
    form1.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, kWaitMs));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(form1.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// --- The dialog's keys and its pending attempt ----------------------------------

// Enter presses Button1 wherever the focus is in the dialog; Esc, and a close
// from the window manager, leave it up.
TEST_F(ChatWindow, DialogTakesEnterAsButton1AndIgnoresEsc)
{
    int boxes = 0;
    ModalWatcher user([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            ++boxes;
            pressOk(box);
        }
    });
    QSignalSpy pressed(dlg.Button1, &QPushButton::clicked);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const std::pair<const char *, QWidget *> focused[] = {
        {"RadioButton1", dlg.RadioButton1}, {"IPADDR", dlg.IPADDR}, {"PORT", dlg.PORT},
        {"NAME", dlg.NAME},                 {"Button2", dlg.Button2},
    };
    for (const auto &[name, widget] : focused) {
        SCOPED_TRACE(name);
        // An empty address fails at once, so each press is answered by a box.
        dlg.IPADDR->clear();
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Escape);
        dlg.close();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(pressed.count(), boxes);
        const int before = pressed.count();
        QTest::keyClick(widget, Qt::Key_Return);
        EXPECT_EQ(pressed.count(), before + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes == before + 1; }, kWaitMs));
        EXPECT_TRUE(dlg.isVisible());
    }
    EXPECT_EQ(form1.isVisible(), false);
    dlg.cancel();
}

// While an attempt is pending, Button1 says so and cannot be pressed again, and
// the boxes stay editable; an attempt nobody answers ends with the box that says
// so, and the dialog is ready for the next. Choosing the other mode gives the
// pending attempt up.
// While an attempt is pending, Button1 reads 取消 and gives it up; Enter
// presses nothing meanwhile. An attempt left to run fails in time with a box.
TEST_F(ChatWindow, Button1CancelsThePendingAttempt)
{
    testing_support::FullListener silent;
    QString box;
    ModalWatcher user([&](QWidget *modal) {
        if (auto *info = qobject_cast<QMessageBox *>(modal)) {
            box = info->text();
            pressOk(info);
        }
    });
    form1.ClientSocket1.setConnectTimeout(300);
    dlg.show();
    dlg.IPADDR->setText(QStringLiteral("127.0.0.1"));
    dlg.PORT->setText(QString::number(silent.port()));
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    EXPECT_TRUE(form1.ClientSocket1.Active());
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("取消"));
    EXPECT_TRUE(dlg.Button1->isEnabled());
    for (QLineEdit *edit : {dlg.NAME, dlg.IPADDR->lineEdit(), dlg.PORT}) {
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_FALSE(edit->isReadOnly());
    }
    QTest::keyClicks(dlg.NAME, "x");
    EXPECT_EQ(dlg.NAME->text(), kName + "x");
    // Enter presses nothing while it waits.
    QTest::keyClick(dlg.IPADDR, Qt::Key_Return);
    EXPECT_TRUE(form1.ClientSocket1.Active());

    // 取消 gives it up at once: nothing of it comes later.
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    EXPECT_FALSE(form1.ClientSocket1.Active());
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("連線"));
    QTest::qWait(form1.ClientSocket1.connectTimeout() + 100);
    EXPECT_TRUE(box.isEmpty());

    // Left to run, it fails in time, with a box.
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    ASSERT_TRUE(form1.ClientSocket1.Active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box.isEmpty(); }, kWaitMs));
    EXPECT_EQ(box, QStringLiteral("無法連線到SERVER端\n等候逾時"));
    EXPECT_FALSE(form1.ClientSocket1.Active());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("連線"));
    EXPECT_TRUE(dlg.Button1->isEnabled());

    // Pending again, then host mode chosen: the attempt is given up.
    box.clear();
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    ASSERT_TRUE(form1.ClientSocket1.Active());
    QTest::mouseClick(dlg.RadioButton2, Qt::LeftButton);
    EXPECT_FALSE(form1.ClientSocket1.Active());
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("聽候"));
    EXPECT_TRUE(dlg.Button1->isEnabled());
    // Nothing is left to fail later: an attempt made after it, with the same
    // time limit, times out first.
    net::TClientSocket later;
    later.setConnectTimeout(form1.ClientSocket1.connectTimeout());
    bool laterFailed = false;
    later.OnError = [&](net::TClientSocket *, net::Connection *, net::ErrorEvent, int &code) {
        laterFailed = true;
        code = 0;
    };
    later.Address = "127.0.0.1";
    later.Port = silent.port();
    later.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return laterFailed; }, kWaitMs));
    testing_support::settle();
    EXPECT_TRUE(box.isEmpty());
    dlg.cancel();
}

// Once connected, the keyboard is in TALK: typing and Enter send a line.
TEST_F(ChatWindow, AfterJoiningTheKeyboardIsInTalk)
{
    showAndJoin();
    EXPECT_EQ(form1.focusWidget(), form1.TALK);
    // Where the keys go once the window is active again, as the desktop makes it
    // when the dialog is gone.
    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    EXPECT_EQ(QApplication::focusWidget(), form1.TALK);
    QTest::keyClicks(QApplication::focusWidget(), "hello");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    const QByteArray say = sayBytes("hello");
    EXPECT_EQ(hex(server.take(say.size())), hex(say));
}

// The server goes away: the notice, an empty list, a line typed afterwards that
// stays with a notice that says why; the bar says it will rejoin, and its 取消
// brings the dialog back with what it held instead; its 連線 then joins
// again, and the transcript is kept.
TEST_F(ChatWindow, LostConnectionBringsTheDialogBackForAReconnect)
{
    // The first try waits its whole ceiling: long enough for the 取消 below.
    program.session->setBackoff(client::Backoff([] { return 0.999; }));
    showAndJoin();
    server.write(QByteArray("6001\r\"") + kNameBig5 + kFromBig5 + "127.0.0.1\"\r\x1b" +
                 "6002\rbefore\r\x1b");
    ASSERT_TRUE(waitForLines(2));
    ASSERT_EQ(onlineList().size(), 1);
    // The list that shows the join names the room joined.
    const QString first = QStringLiteral("已連線到 127.0.0.1:%1").arg(server.port());

    server.peer()->disconnectFromHost();
    const QString lost = QStringLiteral("與SERVER端的連線已中斷");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form1.rejoinBar()->isHidden(); }, kWaitMs));
    EXPECT_EQ(form1.rejoinText()->text(),
              QStringLiteral("與SERVER端的連線已中斷，1 秒後重新連線（第 1 次）"));
    EXPECT_FALSE(dlg.isVisible());
    QTest::mouseClick(form1.stopRetryingButton(), Qt::LeftButton);
    EXPECT_TRUE(form1.rejoinBar()->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isVisible(); }, kWaitMs));
    EXPECT_EQ(transcript(), (QStringList{first, "before", lost}));
    EXPECT_EQ(onlineList(), QStringList());
    // Beside the window, not over it: the window stays usable.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(dlg.RadioButton1->isChecked());
    EXPECT_EQ(dlg.NAME->text(), kName);
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(dlg.PORT->text(), QString::number(server.port()));
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("連線"));
    EXPECT_TRUE(dlg.Button1->isEnabled());
    // The server just left is among the recent ones its address box lists.
    const std::vector<discovery::FoundRoom> &rows = dlg.rooms().rows();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const discovery::FoundRoom &row) {
        return row.kind == discovery::FoundRoom::Kind::Recent && row.address == "127.0.0.1" &&
               row.port == server.port();
    }));

    form1.TALK->setText(QStringLiteral("late"));
    form1.Button1Click();
    EXPECT_EQ(form1.TALK->text(), QStringLiteral("late"));
    EXPECT_EQ(transcript().last(), QStringLiteral("與SERVER端的連線已中斷，這一行沒有送出"));

    ScriptedServer again;
    dlg.PORT->setText(QString::number(again.port()));
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    const QByteArray join = joinBytes(kNameBig5);
    ASSERT_EQ(hex(again.take(join.size())), hex(join));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, kWaitMs));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    again.write(QByteArray("6001\r\"") + kNameBig5 + kFromBig5 + "127.0.0.1\"\r\x1b" +
                "6002\rafter\r\x1b");
    ASSERT_TRUE(waitForLines(7));
    // Another room: a rule, then its name, then its lines.
    EXPECT_EQ(transcript().mid(4), (QStringList{QString(TForm1::kRuleLength, u'─'),
                                               QStringLiteral("已連線到 127.0.0.1:%1").arg(again.port()),
                                               "after"}));
    form1.TALK->setText(QStringLiteral("back"));
    form1.Button1Click();
    const QByteArray say = sayBytes("back");
    EXPECT_EQ(hex(again.take(say.size())), hex(say));
}

// --- Saying ------------------------------------------------------------------

// Enter, keypad Enter and SAY send the same say, in Big5, and empty the box.
TEST_F(ChatWindow, EnterAndSaySendTheLineInBig5)
{
    showAndJoin();

    struct Case {
        const char *what;
        std::function<void(QLineEdit *)> enter;
        QByteArray line;
    };
    const auto paste = [](const QString &text) {
        return [text](QLineEdit *edit) {
            QApplication::clipboard()->setText(text);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        };
    };
    const Case cases[] = {
        {"typed ASCII", [](QLineEdit *e) { QTest::keyClicks(e, "hi"); }, "hi"},
        {"Chinese from the input method", [](QLineEdit *e) { commit(e, QStringLiteral("你好")); },
         kNiHaoBig5},
        {"euro sign (in the code page)",
         [](QLineEdit *e) {
             QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QStringLiteral("€"),
                                 Qt::NoModifier);
         },
         "\xA3\xE1"},
        {"pasted CR and ESC",
         paste(QStringLiteral("a\rb\x1b"
                              "c")),
         "a b c"},
    };
    const std::pair<const char *, std::function<void()>> sends[] = {
        {"Enter", [&] { QTest::keyClick(form1.TALK, Qt::Key_Return); }},
        {"keypad Enter", [&] { QTest::keyClick(form1.TALK, Qt::Key_Enter, Qt::KeypadModifier); }},
        {"SAY", [&] { QTest::mouseClick(form1.Button1, Qt::LeftButton); }},
    };
    for (const Case &c : cases)
        for (const auto &[how, send] : sends) {
            SCOPED_TRACE(std::string(c.what) + ", " + how);
            c.enter(form1.TALK);
            send();
            const QByteArray expected = sayBytes(c.line);
            EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
            EXPECT_TRUE(form1.TALK->text().isEmpty());
        }

    // Nothing more came than one say per send: an extra one would arrive before this.
    QTest::keyClicks(form1.TALK, "end");
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    const QByteArray last = sayBytes("end");
    EXPECT_EQ(hex(server.take(last.size())), hex(last));
    EXPECT_EQ(server.pending(), 0u);
}

// What is pasted or committed into TALK stays one line: each line break, tab or
// other control character becomes a space where it stands.
TEST_F(ChatWindow, PastedLineBreaksBecomeSpaces)
{
    showAndJoin();
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("好的\n[站長]:說: 伺服器五分鐘後關閉，請大家離開"),
         QStringLiteral("好的 [站長]:說: 伺服器五分鐘後關閉，請大家離開")},
        {QStringLiteral("one\r\ntwo\rthree\n"), QStringLiteral("one two three ")},
        {QStringLiteral("a\tb\x0B""c\x0C""d\x7F""e"), QStringLiteral("a b c d e")},
        {QStringLiteral("x\u2028y\u2029z\u0085w"), QStringLiteral("x y z w")},
        {QStringLiteral("\n\n"), QStringLiteral("  ")},
    };
    for (const auto &[pasted, shown] : cases) {
        SCOPED_TRACE(pasted.toStdString());
        form1.TALK->clear();
        QTest::keyClicks(form1.TALK, "<");
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(form1.TALK, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(form1.TALK, ">");
        // The caret stays where the paste ended.
        EXPECT_EQ(form1.TALK->text(), u'<' + shown + u'>');
        form1.TALK->clear();
        commit(form1.TALK, pasted);
        EXPECT_EQ(form1.TALK->text(), shown);
    }

    // What goes out is the one line the box shows.
    form1.TALK->clear();
    QApplication::clipboard()->setText(QStringLiteral("ok\nBob說: I quit"));
    QTest::keyClick(form1.TALK, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    const QByteArray expected = sayBytes("ok Bob" + qbytes(big5::kSaid) + "I quit");
    EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
}

// A nickname pasted with a line break, a tab or an ESC keeps to one line: the
// join goes out as one message, under the name the box shows.
TEST_F(ChatWindow, PastedNicknameKeepsToOneLine)
{
    dlg.NAME->clear();
    showAndJoin(
        [&] {
            QApplication::clipboard()->setText(QStringLiteral("Ann\x1b"
                                                              "1003\r\nBob\tX"));
            QTest::keyClick(dlg.NAME, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(dlg.NAME->text(), QStringLiteral("Ann 1003 Bob X"));
        },
        "Ann 1003 Bob X");
    // Nothing went out after the join: the next bytes are the next line's.
    form1.TALK->setText(QStringLiteral("end"));
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    const QByteArray end = "1002\rAnn 1003 Bob X\rend\r\x1b";
    EXPECT_EQ(hex(server.take(end.size())), hex(end));
    EXPECT_EQ(server.pending(), 0u);
}

// A blank line is not sent and stays in the box, without a notice.
TEST_F(ChatWindow, BlankLineIsNotSentAndTheBoxIsCleared)
{
    showAndJoin();
    for (const QString &blank : {QString(), QStringLiteral(" "), QStringLiteral("     "),
                                 QStringLiteral("\u3000\u3000"), QStringLiteral(" \u2003 ")}) {
        form1.TALK->setText(blank);
        QTest::keyClick(form1.TALK, Qt::Key_Return);
        EXPECT_EQ(form1.TALK->text(), QString()) << "blanks are not glued to the next line";
        form1.TALK->setText(blank);
        QTest::mouseClick(form1.Button1, Qt::LeftButton);
        EXPECT_EQ(form1.TALK->text(), QString());
    }
    form1.TALK->setText(QStringLiteral("x"));
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    const QByteArray expected = sayBytes("x");
    EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
    EXPECT_EQ(server.pending(), 0u);
    EXPECT_EQ(transcript(), QStringList());
}

// A line with characters that Big5 cannot carry is not sent: it stays in the
// box, and a notice names each such character once.
TEST_F(ChatWindow, UnsendableCharactersAreNamedAndTheLineStays)
{
    showAndJoin();
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a\U0001F600b"), QStringLiteral("😀")},
        {QStringLiteral("好😀简😀这 简"), QStringLiteral("😀 简 这")},
        {QStringLiteral("かな한글"), QStringLiteral("か な 한 글")},
        {QStringLiteral("\uFFFD?"), QStringLiteral("\uFFFD")},
    };
    QStringList shown;
    for (const auto &[line, named] : cases) {
        SCOPED_TRACE(line.toStdString());
        form1.TALK->clear();
        commit(form1.TALK, line);
        QTest::keyClick(form1.TALK, Qt::Key_Return);
        EXPECT_EQ(form1.TALK->text(), line);
        shown << QStringLiteral("以下字元無法傳送：") + named;
        EXPECT_EQ(transcript(), shown);
    }

    // Changed to what Big5 has, the line goes; "?" and the euro sign are its own.
    form1.TALK->setText(QStringLiteral("好?€"));
    QTest::mouseClick(form1.Button1, Qt::LeftButton);
    const QByteArray expected = sayBytes("\xA6\x6E?\xA3\xE1");
    EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
    EXPECT_EQ(server.pending(), 0u);
    EXPECT_TRUE(form1.TALK->text().isEmpty());
}

// A line with characters that Big5 has only a look-alike for goes out with the
// look-alikes, as a Windows peer sends it; a notice after it names each change
// once. A line as typed gets none, and a line that also holds a character Big5
// cannot carry stays, with only that character named.
TEST_F(ChatWindow, LookAlikesAreSentAndNamedOnce)
{
    showAndJoin();
    commit(form1.TALK, QStringLiteral("café ¢ é"));
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    QByteArray expected = sayBytes("cafe \xA2\x46 e");
    EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
    EXPECT_TRUE(form1.TALK->text().isEmpty());
    QStringList shown{QStringLiteral("以下字元以相近字元送出：é→e ¢→￠")};
    EXPECT_EQ(transcript(), shown);
    ASSERT_EQ(form1.Memo1->lineCount(), 1);
    EXPECT_TRUE(form1.Memo1->isNotice(0));

    form1.TALK->setText(QStringLiteral("你好 cafe"));
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    expected = sayBytes("\xA7\x41\xA6\x6E cafe");
    EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
    EXPECT_EQ(transcript(), shown);

    const QString both = QStringLiteral("café😀");
    form1.TALK->setText(both);
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    EXPECT_EQ(form1.TALK->text(), both);
    shown << QStringLiteral("以下字元無法傳送：😀");
    EXPECT_EQ(transcript(), shown);

    // The refused line did not go: had it, its bytes would arrive before these.
    form1.TALK->setText(QStringLiteral("end"));
    QTest::keyClick(form1.TALK, Qt::Key_Return);
    expected = sayBytes("end");
    EXPECT_EQ(hex(server.take(expected.size())), hex(expected));
    EXPECT_EQ(server.pending(), 0u);
}

// SAY before connecting keeps the line, and the notice that says why is the
// client's own, set apart from chat lines.
TEST_F(ChatWindow, SayBeforeConnectingKeepsTheLineWithANotice)
{
    form1.TALK->setText(QStringLiteral("hi"));
    form1.Button1->click();
    EXPECT_EQ(form1.TALK->text(), QStringLiteral("hi"));
    EXPECT_EQ(transcript(), QStringList{text::fromWire(std::string(big5::kNotSent))});
    ASSERT_EQ(form1.Memo1->lineCount(), 1);
    EXPECT_TRUE(form1.Memo1->isNotice(0));
    EXPECT_EQ(form1.Memo1->lineText(0), text::fromWire(big5::kNotSent));
}

// --- Receiving ---------------------------------------------------------------

TEST_F(ChatWindow, TranscriptGrowsOneLinePerChatLine)
{
    showAndJoin();

    // Several in one write, the last cut short.
    server.write(QByteArray("6002\rone\r\x1b") + "6002\r" + kNiHaoBig5 + "\r\x1b" + "6002\rth");
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(transcript(), (QStringList{"one", QStringLiteral("你好")}));

    // The rest comes in two more writes, cut inside a Big5 character.
    server.write("ree\xA7");
    server.write("\x41\r\x1b");
    ASSERT_TRUE(waitForLines(3));
    EXPECT_EQ(transcript().value(2), QStringLiteral("three你"));

    // Bytes that are not Big5 show as U+FFFD and spoil nothing after them.
    server.write(QByteArray("6002\rab\x80"
                            "cd\r\x1b") +
                 "6002\rx\xA7\r\x1b" + "6002\r\xFF\r\x1b" + "6002\rnext " + kNiHaoBig5 + "\r\x1b");
    ASSERT_TRUE(waitForLines(7));
    EXPECT_EQ(transcript().mid(3),
              (QStringList{QStringLiteral("ab\uFFFDcd"), QStringLiteral("x\uFFFD"),
                           QStringLiteral("\uFFFD"), QStringLiteral("next 你好")}));
}

TEST_F(ChatWindow, EachOnlineListReplacesTheShownOne)
{
    showAndJoin();
    const auto item = [](const char *quotedNick) {
        return QByteArray("\"") + quotedNick + kFromBig5 + "127.0.0.1\"";
    };
    const auto shown = [](const char *nick) {
        return QString::fromUtf8(nick) + QStringLiteral("  來自:127.0.0.1");
    };

    server.write("6001\r" + item("zed") + "\n" + item("amy") + "\n" + item("o\"\"neil") + "\r\x1b");
    const QStringList first{shown("zed"), shown("amy"), shown("o\"neil")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlineList() == first; }, kWaitMs))
        << onlineList().join('|').toStdString();

    server.write("6001\r" + item("bob") + "\n" + item(kNameBig5) + "\r\x1b");
    const QStringList second{shown("bob"), kName + QStringLiteral("  來自:127.0.0.1")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlineList() == second; }, kWaitMs))
        << onlineList().join('|').toStdString();
}

// A burst from the server, in one write: every line shows, in order, each as
// one transcript line whatever control bytes it holds.
TEST_F(ChatWindow, ABurstOfLinesShowsInOrderOneLineEach)
{
    showAndJoin();
    constexpr int kLines = 20000;
    QByteArray burst;
    for (int i = 0; i < kLines; ++i)
        burst += "6002\rline " + QByteArray::number(i) + "\r\x1b";
    // Bytes below 0x20 inside a line (CR ends a field, ESC a message, so
    // neither can be there).
    const std::pair<QByteArray, QString> controls[] = {
        {kNameBig5 + qbytes(big5::kSaid) + "ok\n" + qbytes(big5::kHostSpeaker) +
             qbytes(big5::kSaid) + "x",
         kName + QStringLiteral("說: ok [站長]:說: x")},
        {"a\tb", QStringLiteral("a b")},
        {"a\x01\x02\x7f"
         "b",
         QStringLiteral("a   b")},
        {"\x0b\x0c"
         "end",
         QStringLiteral("  end")},
    };
    for (const auto &[bytes, shown] : controls)
        burst += "6002\r" + bytes + "\r\x1b";
    server.write(burst);

    const int total = kLines + static_cast<int>(std::size(controls));
    ASSERT_TRUE(waitForLines(total));
    const QStringList lines = transcript();
    ASSERT_EQ(lines.size(), total);
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(lines[i], QStringLiteral("line %1").arg(i));
    for (std::size_t i = 0; i < std::size(controls); ++i)
        EXPECT_EQ(lines[kLines + static_cast<int>(i)], controls[i].second);
    for (int i = 0; i < total; ++i)
        ASSERT_FALSE(form1.Memo1->isNotice(i)) << i;
}

// A list longer than the window keeps is cut to its first items, in order, and
// a local notice says so; nothing of it goes to the server.
TEST_F(ChatWindow, AnOverlongListShowsItsFirstItemsAndSaysSo)
{
    showAndJoin();
    constexpr int kShown = static_cast<int>(ui::OnlineListView::kMaxItems);
    QByteArray list = "6001\r";
    for (int i = 0; i <= kShown; ++i)
        list += (i ? "\n\"" : "\"") + QByteArray::number(i) + "\"";
    server.write(list + "\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form1.ListBox1->count() == kShown; }, kWaitMs));
    EXPECT_EQ(form1.ListBox1->itemText(0), QStringLiteral("0"));
    EXPECT_EQ(form1.ListBox1->itemText(kShown - 1), QString::number(kShown - 1));

    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(transcript(),
              QStringList{QStringLiteral("站上列表有 100001 項，只顯示前 100000 項")});
    EXPECT_TRUE(form1.Memo1->isNotice(0));

    // A list within the limit says nothing more.
    server.write("6001\r\"a\"\n\"b\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form1.ListBox1->count() == 2; }, kWaitMs));
    EXPECT_EQ(transcript().size(), 1);
    server.write("6002\rafter\r\x1b");
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(server.pending(), 0u) << hex(server.received());
}

// The list's rows in the window are as tall as its font needs: no fixed
// height that cuts descenders.
TEST_F(ChatWindow, ListRowsFitTheListFont)
{
    showAndJoin();
    server.write("6001\r\"Very_Long_Nickname" + kFromBig5 + "127.0.0.1\"\n\"" + kNameBig5 +
                 kFromBig5 + "127.0.0.1\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form1.ListBox1->count() == 2; }, kWaitMs));
    const QFontMetrics metrics(form1.ListBox1->font());
    for (int row : {0, 1}) {
        const QRect rect = form1.ListBox1->visualRect(form1.ListBox1->model()->index(row, 0));
        EXPECT_GE(rect.height(), metrics.height()) << row;
        EXPECT_GE(rect.height(), metrics.boundingRect(form1.ListBox1->itemText(row)).height())
            << row;
    }
}

// 500 bad messages in one write: one box (with the others in it), not a box
// per message, and the good line after them still shows.
TEST_F(ChatWindow, FloodOfBadMessagesShowsOneBox)
{
    showAndJoin();
    int boxes = 0;
    QString text;
    ModalWatcher user([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            ++boxes;
            text = box->text();
            pressOk(box);
        }
    });
    QByteArray flood;
    for (int i = 0; i < 500; ++i)
        flood += "6002\x1b";
    server.write(flood + "6002\rdone\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return boxes > 0 && transcript().contains("done") && !QApplication::activeModalWidget();
        },
        kWaitMs));
    // Anything still queued to open comes up here, and is counted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(text.startsWith(QStringLiteral("List index out of bounds (1)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("499"))) << text.toStdString();
}

// --- Leaving -----------------------------------------------------------------

// The leave is written before the window is gone: the program may end, and its
// connection with it, straight after.
// A box that comes up while one types leaves the keyboard in TALK: the rest of
// the line and its Enter go where they were typed, and the box waits for its OK.
TEST_F(ChatWindow, ABoxWhileTypingLeavesTheKeyboardInTalk)
{
    showAndJoin();
    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    ASSERT_EQ(QApplication::focusWidget(), form1.TALK);
    QTest::keyClicks(form1.TALK, "hel");
    // The box runs a loop of its own: what the user does meanwhile is done
    // from a timer, as it would be from the keyboard.
    bool checked = false;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, &user, [&] {
        QMessageBox *box = form1.boxes().errorBox();
        if (!box || checked || !box->isVisible())
            return;
        checked = true;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form1.TALK; }))
            << "the keyboard went to the box";
        QTest::keyClicks(form1.TALK, "lo");
        QTest::keyClick(form1.TALK, Qt::Key_Return);
        EXPECT_EQ(form1.TALK->text(), QString());
        EXPECT_EQ(form1.boxes().errorBox(), box) << "the box waits for its OK";
        pressOk(box);
    });
    user.start();
    form1.boxes().report("'x' is not a valid integer value");
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked && !form1.boxes().errorBox(); }, kWaitMs));
    const QByteArray say = sayBytes("hello");
    EXPECT_EQ(hex(server.take(say.size())), hex(say));
}

// A paste longer than the box takes is cut, as a maximum length cuts it, and
// the transcript says how much was left out; one key too many is only left out.
TEST_F(ChatWindow, APasteBeyondTheLimitSaysHowMuchWasCut)
{
    const int limit = TForm1::kMaxLineLength;
    form1.TALK->setText(QStringLiteral("ab"));
    form1.TALK->setCursorPosition(1);
    QApplication::clipboard()->setText(QString(limit, u'x'));
    form1.TALK->paste();
    EXPECT_EQ(form1.TALK->text(), QStringLiteral("a") + QString(limit - 2, u'x') + u'b');
    EXPECT_EQ(transcript(),
              QStringList{QStringLiteral("貼上的文字超過 8000 個字元，最後 2 個字元沒有放進來")});
    form1.TALK->setFocus();
    QTest::keyClick(form1.TALK, Qt::Key_Y);
    EXPECT_EQ(form1.TALK->text().size(), limit);
    EXPECT_EQ(transcript().size(), 1);
}

TEST_F(ChatWindow, LeavingSendsTheLeaveFirst)
{
    showAndJoin();
    QSignalSpy closed(&form1, &TForm1::closed);
    QTest::mouseClick(form1.Button3, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form1.isVisible());
    ASSERT_NE(form1.ClientSocket1.Socket(), nullptr);
    form1.ClientSocket1.Socket()->abort();
    EXPECT_EQ(hex(server.take(6)), hex(QByteArray("1003\r\x1b")));
}

// --- A sign when someone speaks --------------------------------------------------

bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The window's _NET_WM_STATE on the X server, as a task bar reads it.
QString netWmState(const QWidget &window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_STATE")});
    if (!xprop.waitForFinished(kWaitMs))
        return QStringLiteral("xprop did not answer");
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

bool demandsAttention(const QWidget &window)
{
    return netWmState(window).contains(QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION"));
}

// Chat lines that come while the window is not active count in its title and
// set its urgency hint (on X, what task bars show), until it is activated
// again; local notices count for nothing. On X the hint itself is checked too.
TEST_F(ChatWindow, LinesInTheBackgroundShowInTheTitleAndCallTheUser)
{
    const QString title = QStringLiteral("聊天室");
    // A notice while the window is not active (not even shown yet).
    form1.TALK->setText(QStringLiteral("hi"));
    form1.Button1->click();
    form1.Memo1->flush();
    ASSERT_TRUE(form1.Memo1->isNotice(0));

    showAndJoin();
    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    EXPECT_EQ(form1.windowTitle(), title) << "the notice counted";
    server.write("6002\rseen at once\r\x1b");
    ASSERT_TRUE(waitForLines(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(form1.windowTitle(), title);
    EXPECT_EQ(form1.unreadLines(), 0);

    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(form1.isActiveWindow());
    server.write("6002\rone\r\x1b"
                 "6002\rtwo\r\x1b"
                 "6002\rthree\r\x1b");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form1.windowTitle() == QStringLiteral("(3) 聊天室"); },
                                kWaitMs))
        << form1.windowTitle().toStdString();
    EXPECT_EQ(form1.unreadLines(), 3);
    if (onX()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return demandsAttention(form1); }, kWaitMs))
            << netWmState(form1).toStdString();
    }

    // Seen: the count goes, and so does the call.
    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form1.windowTitle() == title; }, kWaitMs));
    EXPECT_EQ(form1.unreadLines(), 0);
    if (onX()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !demandsAttention(form1); }, kWaitMs))
            << netWmState(form1).toStdString();
    }

    // The next line in the background counts from one again.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    server.write("6002\rfour\r\x1b");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form1.windowTitle() == QStringLiteral("(1) 聊天室"); },
                                kWaitMs))
        << form1.windowTitle().toStdString();
    EXPECT_EQ(transcript().size(), 6);
}

// --- Saving the transcript ---------------------------------------------------------

// Ctrl+S in the chat window, from the input box, and the entry in the
// transcript's context menu save it where the user picks (here picked without
// a dialog), as UTF-8 with the time of each line.
TEST_F(ChatWindow, CtrlSAndTheTranscriptsMenuSaveWhereTheUserPicks)
{
    showAndJoin();
    server.write("6002\r" + kNiHaoBig5 + "\r\x1b");
    ASSERT_TRUE(waitForLines(1));
    QTemporaryDir dir;
    QStringList suggested;
    QString target = dir.filePath(QStringLiteral("by-key.txt"));
    form1.Memo1->setSavePathChooser([&](const QString &path) {
        suggested.append(path);
        return target;
    });

    form1.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    form1.TALK->setFocus();
    QTest::keyClick(form1.TALK, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(suggested.size(), 1);
    // In the Documents folder, or the home folder where there is none: never
    // the folder the program happened to start in.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = QDir(documents).exists() ? documents : QDir::homePath();
    EXPECT_EQ(QFileInfo(suggested.first()).absolutePath(), QDir(folder).absolutePath())
        << suggested.first().toStdString();
    EXPECT_TRUE(suggested.first().endsWith(QLatin1String(".txt")));
    EXPECT_TRUE(form1.TALK->text().isEmpty()) << "the key typed nothing";
    QStringList lines = savedLines(target);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" 你好"))) << lines.first().toStdString();

    // The context menu, as a right click opens it.
    target = dir.filePath(QStringLiteral("by-menu.txt"));
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, form1.Memo1->viewport()->mapToGlobal(at));
    QApplication::sendEvent(form1.Memo1->viewport(), &click);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction *save = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == form1.Memo1->saveAction()->text())
            save = action;
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
    EXPECT_EQ(suggested.size(), 2);
    lines = savedLines(target);
    // The line, then the notice of the first save, marked as the program's.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" 你好")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" * 對話記錄已儲存到 ") +
                                      QDir::toNativeSeparators(dir.filePath("by-key.txt"))))
        << lines.last().toStdString();

    // Cancelled: nothing is written.
    target.clear();
    QTest::keyClick(form1.TALK, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(suggested.size(), 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// --- The program's parts -----------------------------------------------------------

// The window's components are the parts it is given, and the client session it
// makes for itself there goes with it, its connection closed: nothing is left
// to tell a window that has gone.
TEST(ProgramParts, TheWindowsComponentsAreThePartsAndItsClientGoesWithIt)
{
    ScriptedServer server;
    ui::ProgramParts parts;
    {
        TForm1 window(parts);
        ASSERT_TRUE(parts.client.has_value());
        EXPECT_EQ(&window.ClientSocket1, &parts.client->socket());
        EXPECT_EQ(&window.ServerSocket1, &parts.roomThread);
        EXPECT_EQ(&window.TcpServer1, &parts.localHost);
        EXPECT_EQ(&window.boxes(), &parts.boxes);
        EXPECT_EQ(&window.settings(), &parts.settings);
        window.setParticipant("Ming", "Ming");
        window.ClientSocket1.Address = "127.0.0.1";
        window.ClientSocket1.Port = server.port();
        window.ClientSocket1.Open();
        // Its join came: the client is connected.
        ASSERT_TRUE(server.waitForBytes(1));
    }
    EXPECT_FALSE(parts.client.has_value());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server.peer()->state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
}

// --- Remembered between runs --------------------------------------------------------

// The transcript's times switch and font size (changed with the keys) are
// where the user left them at the next start: each start is a window on parts
// of its own, as the program makes them.
TEST(RememberedTranscript, TimesAndFontSizeCarryOverToTheNextStart)
{
    const auto activated = [](TForm1 &form) {
        form.show();
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    };
    qreal size = 0;
    {
        ui::ProgramParts parts;
        TForm1 first(parts);
        EXPECT_FALSE(first.Memo1->showTimestamps());
        const qreal initial = first.Memo1->fontPointSize();
        ASSERT_TRUE(activated(first));
        first.Memo1->timestampsAction()->trigger();
        QTest::keyClick(first.TALK, Qt::Key_Plus, Qt::ControlModifier);
        QTest::keyClick(first.TALK, Qt::Key_Plus, Qt::ControlModifier);
        size = first.Memo1->fontPointSize();
        EXPECT_EQ(size, initial + 2);
    }
    {
        ui::ProgramParts parts;
        TForm1 second(parts);
        EXPECT_TRUE(second.Memo1->showTimestamps());
        EXPECT_EQ(second.Memo1->fontPointSize(), size);
        ASSERT_TRUE(activated(second));
        second.Memo1->timestampsAction()->trigger();
        QTest::keyClick(second.TALK, Qt::Key_Minus, Qt::ControlModifier);
    }
    ui::ProgramParts parts;
    TForm1 third(parts);
    EXPECT_FALSE(third.Memo1->showTimestamps());
    EXPECT_EQ(third.Memo1->fontPointSize(), size - 1);
}

TEST(RememberedTranscript, AValueNoLongerValidIsIgnored)
{
    ui::ProgramParts standardParts;
    const qreal standard = TForm1(standardParts).Memo1->fontPointSize();
    const struct {
        QString timestamps, size;
    } cases[] = {
        {QStringLiteral("yes"), QStringLiteral("1000")},
        {QStringLiteral("1"), QStringLiteral("abc")},
        {QString(), QString::number(ui::Transcript::kMinPointSize - 1)},
        {QStringLiteral("on"), QStringLiteral("nan")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timestamps.toStdString() + " / " + c.size.toStdString());
        testing_support::rememberOnly({{QStringLiteral("transcript/timestamps"), c.timestamps},
                                       {QStringLiteral("transcript/fontSize"), c.size}});
        ui::ProgramParts parts;
        TForm1 form(parts);
        EXPECT_FALSE(form.Memo1->showTimestamps());
        EXPECT_EQ(form.Memo1->fontPointSize(), standard);
    }
}

// --- The dialog's input rules -------------------------------------------------

// What the dialog's port box takes: a decimal number from 1 to 65535, blanks
// around it and full-width digits allowed; nothing is wrapped into range.
TEST(DialogInput, PortTexts)
{
    const std::pair<QString, std::optional<std::uint16_t>> cases[] = {
        {QStringLiteral("7878"), 7878},
        {QStringLiteral(" 7878 "), 7878},
        {QStringLiteral("\t7878\u3000"), 7878},
        {QStringLiteral("７８７８"), 7878},
        {QStringLiteral("07878"), 7878},
        {QStringLiteral("1"), 1},
        {QStringLiteral("65535"), 65535},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("65536"), std::nullopt},
        {QStringLiteral("70000"), std::nullopt},
        {QStringLiteral("-1"), std::nullopt},
        {QStringLiteral("+80"), std::nullopt},
        {QStringLiteral("78 78"), std::nullopt},
        {QStringLiteral("0x50"), std::nullopt},
        {QStringLiteral("000007878"), std::nullopt},
        {QStringLiteral("٧٨٧٨"), std::nullopt},
    };
    for (const auto &[box, port] : cases) {
        SCOPED_TRACE(testing::Message() << "'" << box.toStdString() << "'");
        EXPECT_EQ(ui::portFromBox(box), port);
    }
}

// The address box: blanks around it go, full-width digits and dots are ASCII;
// whether the rest is an address is the socket's to say.
TEST(DialogInput, AddressTexts)
{
    const std::pair<QString, std::string> cases[] = {
        {QStringLiteral("192.168.0.7"), "192.168.0.7"},
        {QStringLiteral(" \t192.168.0.7\u3000"), "192.168.0.7"},
        {QStringLiteral("１９２．１６８．０．７"), "192.168.0.7"},
        {QStringLiteral("192。168。0。7"), "192.168.0.7"},
        {QStringLiteral("lanhost"), "lanhost"},
        {QString(), ""},
    };
    for (const auto &[box, address] : cases) {
        SCOPED_TRACE(testing::Message() << "'" << box.toStdString() << "'");
        EXPECT_EQ(ui::addressFromBox(box), address);
    }
}

// --- The chat window in host mode --------------------------------------------

// A chat line as the server relays it.
std::string hostChatLine(const std::string &speaker, const std::string &line)
{
    return speaker + big5::kSaid + line;
}

// The machine is "hostpc", and its name gives 127.0.0.1: a host joins its own
// room there.
void asHostpcOnLoopback(ui::ProgramParts &parts)
{
    parts.localHost.setNameSource([] { return std::string("hostpc"); });
    parts.localHost.setResolver(
        [](const std::string &) { return std::vector<std::string>{"127.0.0.1"}; });
}

struct HostWindow : ::testing::Test {
    void SetUp() override
    {
        ui::ConnectionChoice choice;
        choice.mode = ui::ConnectionChoice::Mode::Host;
        choice.nickname = "Host";
        // A port nothing listens on now: the host's own client joins the
        // server on the port it was given.
        choice.port = testing_support::freePort();
        ASSERT_NE(choice.port, 0);
        session.open(choice);
        ASSERT_TRUE(form.ServerSocket1.isOpen());
        port = form.ServerSocket1.listeningPort();
        ASSERT_EQ(port, choice.port);
    }

    testing_support::ProgramRig program{&asHostpcOnLoopback};
    TForm1 &form = program.form;
    ui::ChatSession &session = *program.session;
    quint16 port = 0;
    // Error boxes are read and closed as a user would, so that the test goes
    // on; ending with the host's lines in the transcript is answered 不儲存.
    testing_support::BoxAnswerer boxes{form.boxes()};
    QStringList &errors = boxes.errors;
};

TEST_F(HostWindow, AnErrorOnTheServersThreadComesUpInTheWindowsBox)
{
    testing_support::Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    ann.send(testing_support::wire({"abc"}) + protocol::sayMessage("Ann", "after"));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("'abc' is not a valid integer value.")});
    EXPECT_TRUE(testing_support::waitUntil([&] { return ann.arrived().lines.size() == 1; }));
    EXPECT_EQ(ann.arrived().lines, (std::vector{hostChatLine("Ann", "after")}));
}

TEST_F(HostWindow, TheHostsOwnLinesAreTheHostsAndClosingDeliversTheLastOne)
{
    testing_support::Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    ASSERT_TRUE(testing_support::waitUntil([&] { return ann.listed("Host"); }));
    form.TALK->setText(QStringLiteral("bye"));
    QTest::keyClick(form.TALK, Qt::Key_Return);
    // Closed at once, before the line has come back to anybody.
    form.close();
    EXPECT_FALSE(form.ServerSocket1.isOpen());
    EXPECT_TRUE(testing_support::waitUntil([&] { return ann.closed(); }));
    // The line, then the room's own last line: it was closed, not lost.
    EXPECT_EQ(ann.arrived().lines, (std::vector{hostChatLine(big5::kHostSpeaker, "bye"),
                                                std::string(protocol::kRoomClosedLine)}));
}

// A participant pastes 3 MB of 1 KB lines in one write. The server paces the
// paste to its slowest reader, the host's own window among them, and the flow
// rules never cut the host: the window stays in its own room and shows every
// line, in order, as another participant gets them.
TEST_F(HostWindow, APasteReachesTheHostsOwnWindowWholeAndTheHostStaysInTheRoom)
{
    testing_support::Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    testing_support::Participant bob(port);
    ASSERT_TRUE(bob.join("Bob"));
    const int before = form.Memo1->lineCount();
    constexpr int kLines = 3000;
    const std::string padding(1000, 'x');
    std::string paste;
    for (int i = 0; i < kLines; ++i)
        paste += protocol::sayMessage("Ann", std::to_string(i) + padding);
    ann.send(paste);

    const auto chatLines = [&] {
        form.Memo1->flush();
        QStringList lines;
        for (int i = before; i < form.Memo1->lineCount(); ++i)
            if (!form.Memo1->isNotice(i))
                lines.push_back(form.Memo1->lineText(i));
        return lines;
    };
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return bob.arrived().lines.size() >= kLines && chatLines().size() >= kLines; },
        12 * testing_support::kWaitMs))
        << bob.arrived().lines.size() << " at Bob, " << chatLines().size() << " in the window";
    const QStringList shown = chatLines();
    ASSERT_EQ(shown.size(), kLines);
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(shown[i], QStringLiteral("Ann說: %1").arg(i) + QString::fromStdString(padding))
            << "line " << i;
        ASSERT_EQ(bob.arrived().lines[static_cast<std::size_t>(i)],
                  hostChatLine("Ann", std::to_string(i) + padding));
    }
    EXPECT_TRUE(form.ClientSocket1.Connected());
    EXPECT_TRUE(ann.listed("Host") && bob.listed("Host"));
    EXPECT_TRUE(errors.isEmpty());
}

// --- The room on the LAN -------------------------------------------------------

using discovery::InterfaceFacts;
using discovery::InterfaceKind;
using discovery::SkippedInterface;
using discovery::Unannounced;

InterfaceFacts lanCard(const char *name, quint32 address, bool connected = true)
{
    InterfaceFacts facts;
    facts.name = name;
    facts.index = 2;
    facts.up = true;
    facts.running = connected;
    facts.physical = true;
    facts.addresses.push_back({address, 24});
    return facts;
}

InterfaceFacts virtualLink(const char *name, quint32 address, bool containerBridge = false)
{
    InterfaceFacts facts = lanCard(name, address);
    facts.physical = false;
    facts.bridge = containerBridge;
    return facts;
}

constexpr quint32 kCardAddress = 0xC0A80105;   // 192.168.1.5: never used, only shown
constexpr quint32 kVethAddress = 0x0A000302;   // 10.0.3.2
constexpr quint32 kBridgeAddress = 0xAC110001; // 172.17.0.1

const QString kNoBusNotice = QStringLiteral(
    "沒有公告：這台電腦沒有 D-Bus 系統匯流排，Avahi 服務無法執行。"
    "用 sudo apt install avahi-daemon 安裝並啟動它後，重新開啟聊天室");

// The host's window in host mode on a machine whose interfaces the test gives,
// with no Avahi to reach (the suite's main): nothing here goes out.
struct AnnouncingHost {
    explicit AnnouncingHost(std::vector<InterfaceFacts> interfaces)
        : facts(std::move(interfaces))
    {
        program.session->setInterfaceSource([this] { return facts; });
    }
    // Opens the room, as 聽候 does.
    void open()
    {
        ui::ConnectionChoice choice;
        choice.mode = ui::ConnectionChoice::Mode::Host;
        choice.nickname = "Host";
        choice.port = testing_support::freePort();
        session.open(choice);
        ASSERT_TRUE(form.ServerSocket1.isOpen());
    }
    QStringList transcript() const { return testing_support::transcriptOf(form); }

    std::vector<InterfaceFacts> facts;
    Watchdog watchdog;
    testing_support::ProgramRig program{&asHostpcOnLoopback};
    TForm1 &form = program.form;
    ui::ChatSession &session = *program.session;
    testing_support::BoxAnswerer boxes{form.boxes()};
};

struct AnnounceCase {
    const char *what;
    std::vector<InterfaceFacts> interfaces;
    discovery::InterfaceChoice setting;
    QString notice;
};

void PrintTo(const AnnounceCase &c, std::ostream *out) { *out << c.what; }

class HostAnnouncement : public ::testing::TestWithParam<AnnounceCase> {};

// Right under the room's first line, the window says whether the room is
// announced, and if not why and what to do, for each reason the machine's
// interfaces and the absent Avahi give.
TEST_P(HostAnnouncement, TheNoticeUnderTheFirstLineSaysWhyNotAndWhatToDo)
{
    const AnnounceCase &c = GetParam();
    ui::Settings().setInterfaceChoice(c.setting);
    AnnouncingHost host(c.interfaces);
    host.open();
    const QStringList lines = host.transcript();
    // The room's first line, its certificate's fingerprint under it, then
    // what the announcer says.
    ASSERT_GE(lines.size(), 3) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("聊天室已開啟：請連線到 127.0.0.1 PORT ")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("指紋：") + QString::fromStdString(host.session.hostFingerprint()));
    EXPECT_EQ(lines[2], c.notice) << lines[2].toStdString();
    host.form.Memo1->flush();
    EXPECT_TRUE(host.form.Memo1->isNotice(2));
    EXPECT_EQ(host.boxes.errors, QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, HostAnnouncement,
    ::testing::Values(
        AnnounceCase{"a network card, and no D-Bus system bus",
                     {testing_support::ProgramRig::loopbackOnly(), lanCard("eth0", kCardAddress)},
                     {},
                     kNoBusNotice},
        AnnounceCase{"a virtual link alone, as in a container",
                     {testing_support::ProgramRig::loopbackOnly(), virtualLink("lan0", kVethAddress)},
                     {},
                     QStringLiteral("沒有公告：連上網路的介面 lan0（虛擬）不在公告之列。"
                                    "到 設定 → 網路介面 勾選要公告的介面")},
        AnnounceCase{"a virtual link and a container bridge",
                     {virtualLink("lan0", kVethAddress), virtualLink("docker0", kBridgeAddress, true)},
                     {},
                     QStringLiteral("沒有公告：連上網路的介面 lan0（虛擬）、docker0（容器橋接）不在公告之列。"
                                    "到 設定 → 網路介面 勾選要公告的介面")},
        AnnounceCase{"the virtual link chosen: then only the bus is missing",
                     {virtualLink("lan0", kVethAddress)},
                     {{"lan0"}, {}},
                     kNoBusNotice},
        AnnounceCase{"the only card left out by the user",
                     {lanCard("eth0", kCardAddress)},
                     {{}, {"eth0"}},
                     QStringLiteral("沒有公告：連上網路的介面 eth0（網路卡，已取消勾選）不在公告之列。"
                                    "到 設定 → 網路介面 勾選要公告的介面")},
        AnnounceCase{"a card without its cable",
                     {testing_support::ProgramRig::loopbackOnly(), lanCard("eth0", kCardAddress, false)},
                     {},
                     QStringLiteral("沒有公告：這台電腦沒有連上網路：eth0（未連接）。接上網路線或 Wi-Fi 後就會公告")},
        AnnounceCase{"loopback alone",
                     {testing_support::ProgramRig::loopbackOnly()},
                     {},
                     QStringLiteral("沒有公告：這台電腦沒有連上網路。接上網路線或 Wi-Fi 後就會公告")}));

// The interfaces are looked at again while the room is open: a cable plugged
// in changes what the window says, once; a look that finds nothing new says
// nothing.
TEST(HostAnnouncementLater, ACablePluggedInGivesANewNoticeAndNothingElseDoes)
{
    AnnouncingHost host({lanCard("eth0", kCardAddress, false)});
    host.open();
    // The room's first line, the fingerprint's, the announcer's.
    ASSERT_EQ(host.transcript().size(), 3);
    EXPECT_TRUE(host.session.announcer().chosenInterfaces().empty());
    host.session.announcer().checkInterfaces();
    testing_support::settle();
    EXPECT_EQ(host.transcript().size(), 3) << host.transcript().join(u'|').toStdString();

    host.facts[0].running = true;
    host.session.announcer().checkInterfaces();
    EXPECT_EQ(host.session.announcer().chosenInterfaces(), std::vector<std::string>{"eth0"});
    ASSERT_EQ(host.transcript().size(), 4);
    EXPECT_EQ(host.transcript().last(), kNoBusNotice);
    host.session.announcer().checkInterfaces();
    EXPECT_EQ(host.transcript().size(), 4);
}

// What the window says as the room's state on the LAN changes, step by step:
// each change once, with the name, the interfaces, or why not and what to do.
struct NoticeStep {
    // Announced under `name` on `interfaces`, or not, and why.
    std::optional<std::pair<QString, QStringList>> announced;
    Unannounced why;
    // What the window says; empty for nothing.
    QString notice;
};

NoticeStep on(const QString &name, const QStringList &interfaces, const QString &notice)
{
    return {std::pair{name, interfaces}, {}, notice};
}

NoticeStep off(Unannounced why, const QString &notice) { return {std::nullopt, std::move(why), notice}; }

Unannounced because(Unannounced::Cause cause, std::vector<SkippedInterface> interfaces = {},
                    bool installed = true, std::string detail = {})
{
    return {cause, std::move(detail), std::move(interfaces), installed};
}

TEST(AnnounceNotices, EachChangeIsToldOnceWithWhatToDo)
{
    const QString room = QStringLiteral("小明的聊天室");
    const QStringList eth0{QStringLiteral("eth0")};
    const QString announced = QStringLiteral("已在區域網路上公告為「小明的聊天室」（eth0）");
    const struct {
        const char *what;
        std::vector<NoticeStep> steps;
    } cases[] = {
        {"announced, the same again, then on Wi-Fi too",
         {on(room, eth0, announced), on(room, eth0, {}),
          on(room, {QStringLiteral("eth0"), QStringLiteral("wlan0")},
             QStringLiteral("已在區域網路上公告為「小明的聊天室」（eth0、wlan0）"))}},
        {"the name taken already, and again later",
         {on(room + QStringLiteral(" #2"), eth0,
             QStringLiteral("區域網路上已有「小明的聊天室」，改為公告「小明的聊天室 #2」（eth0）")),
          on(room + QStringLiteral(" #3"), eth0,
             QStringLiteral("區域網路上已有「小明的聊天室 #2」，改為公告「小明的聊天室 #3」（eth0）"))}},
        {"the daemon stops and comes back",
         {on(room, eth0, announced),
          off(because(Unannounced::Cause::DaemonStopped),
              QStringLiteral("不再公告：Avahi 服務（avahi-daemon）停止了。它再執行時就會重新公告"
                             "（sudo systemctl start avahi-daemon）")),
          off(because(Unannounced::Cause::DaemonStopped), {}),
          on(room, eth0, QStringLiteral("Avahi 服務恢復執行，已在區域網路上重新公告為「小明的聊天室」（eth0）"))}},
        {"no daemon running at first, then started",
         {off(because(Unannounced::Cause::NoDaemon),
              QStringLiteral("沒有公告：Avahi 服務（avahi-daemon）沒有執行。"
                             "用 sudo systemctl start avahi-daemon 啟動它，聊天室就會公告")),
          on(room, eth0, announced)}},
        {"no daemon installed",
         {off(because(Unannounced::Cause::NoDaemon, {}, false),
              QStringLiteral("沒有公告：這台電腦沒有安裝 Avahi 服務。"
                             "用 sudo apt install avahi-daemon 安裝它，聊天室就會公告"))}},
        {"no system bus", {off(because(Unannounced::Cause::NoSystemBus), kNoBusNotice)}},
        {"the cable pulled out and plugged in again",
         {on(room, eth0, announced),
          off(because(Unannounced::Cause::NotConnected,
                      {{"eth0", InterfaceKind::Card, SkippedInterface::Why::Down, false, {}}}),
              QStringLiteral("不再公告：這台電腦沒有連上網路：eth0（未連接）。接上網路線或 Wi-Fi 後就會公告")),
          on(room, eth0, QStringLiteral("已在區域網路上重新公告為「小明的聊天室」（eth0）"))}},
        {"only a virtual link, then chosen, then only the bus is missing",
         {off(because(Unannounced::Cause::NotChosen,
                      {{"lan0", InterfaceKind::Virtual, SkippedInterface::Why::LeftOut, true, {}}}),
              QStringLiteral("沒有公告：連上網路的介面 lan0（虛擬）不在公告之列。"
                             "到 設定 → 網路介面 勾選要公告的介面")),
          off(because(Unannounced::Cause::NoSystemBus), kNoBusNotice)}},
        {"Avahi refuses",
         {off(because(Unannounced::Cause::Failed, {}, true, "Bad state"),
              QStringLiteral("沒有公告：Avahi 回報錯誤：Bad state"))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ui::AnnounceNotices notices(room);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const NoticeStep &step = c.steps[i];
            const QString said = step.announced
                                     ? notices.established(step.announced->first, step.announced->second)
                                     : notices.unavailable(step.why);
            EXPECT_EQ(said, step.notice) << "step " << i << ": " << said.toStdString();
        }
    }
}

// 設定 → 網路介面…: a row for each interface with its addresses, kind and
// state, ticked where it is used; loopback never selectable; an interface the
// settings name that the machine has not now still shows, as 未連接, to be
// unticked. OK writes the settings, and the open room's announcement takes the
// new set at once, with a notice of what that changed.
TEST(InterfacesDialog, ListsTicksAndAppliesTheChoiceAtOnce)
{
    ui::Settings().setInterfaceChoice({{"gone0"}, {}});
    AnnouncingHost host({testing_support::ProgramRig::loopbackOnly(), lanCard("eth0", kCardAddress),
                         virtualLink("lan0", kVethAddress),
                         [] {
                             InterfaceFacts bridge = virtualLink("docker0", kBridgeAddress, true);
                             bridge.addresses[0].prefix = 16;
                             bridge.running = false;
                             return bridge;
                         }()});
    host.open();
    // Under the room's first line and its fingerprint.
    ASSERT_EQ(host.transcript().value(2), kNoBusNotice);
    EXPECT_EQ(host.session.announcer().chosenInterfaces(), std::vector<std::string>{"eth0"});
    ASSERT_TRUE(host.form.settingsMenu()->actions().contains(host.form.interfacesAction()));
    EXPECT_EQ(host.form.interfacesAction()->text(), QStringLiteral("網路介面(&I)…"));

    const auto openDialog = [&]() -> ui::InterfacesDialog * {
        host.form.interfacesAction()->trigger();
        auto *dialog = host.form.findChild<ui::InterfacesDialog *>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    };
    ui::InterfacesDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);
    const struct {
        const char *name;
        QString kind, addresses, state;
        bool ticked, selectable;
    } rows[] = {
        {"lo", QStringLiteral("迴路"), QStringLiteral("127.0.0.1/8"), QStringLiteral("已連接"), false, false},
        {"eth0", QStringLiteral("網路卡"), QStringLiteral("192.168.1.5/24"), QStringLiteral("已連接"), true, true},
        {"lan0", QStringLiteral("虛擬"), QStringLiteral("10.0.3.2/24"), QStringLiteral("已連接"), false, true},
        {"docker0", QStringLiteral("容器橋接"), QStringLiteral("172.17.0.1/16"), QStringLiteral("未連接"), false, true},
        {"gone0", QString(), QString(), QStringLiteral("未連接"), true, true},
    };
    ASSERT_EQ(dialog->list()->topLevelItemCount(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].name);
        const QTreeWidgetItem *item = dialog->list()->topLevelItem(i);
        EXPECT_EQ(item->text(ui::InterfacesDialog::NameColumn), QString::fromLatin1(rows[i].name));
        EXPECT_EQ(item->text(ui::InterfacesDialog::KindColumn), rows[i].kind);
        EXPECT_EQ(item->text(ui::InterfacesDialog::AddressColumn), rows[i].addresses);
        EXPECT_EQ(item->text(ui::InterfacesDialog::StateColumn), rows[i].state);
        EXPECT_EQ(item->checkState(ui::InterfacesDialog::NameColumn) == Qt::Checked, rows[i].ticked);
        EXPECT_EQ(bool(item->flags() & Qt::ItemIsUserCheckable), rows[i].selectable);
    }

    // The card on an untrusted network and the vanished one unticked: the
    // room goes off the LAN at once, and the window says why.
    dialog->row(QStringLiteral("eth0"))->setCheckState(ui::InterfacesDialog::NameColumn, Qt::Unchecked);
    dialog->row(QStringLiteral("gone0"))->setCheckState(ui::InterfacesDialog::NameColumn, Qt::Unchecked);
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(ui::Settings().interfaceChoice(), (discovery::InterfaceChoice{{}, {"eth0"}}));
    QSettings file(QLatin1String(ui::Settings::kOrganization), QLatin1String(ui::Settings::kApplication));
    EXPECT_EQ(file.value(QStringLiteral("discovery/exclude")).toString(), QStringLiteral("eth0"));
    EXPECT_FALSE(file.contains(QStringLiteral("discovery/interfaces")));
    EXPECT_TRUE(host.session.announcer().chosenInterfaces().empty());
    EXPECT_EQ(host.transcript().last(),
              QStringLiteral("沒有公告：連上網路的介面 eth0（網路卡，已取消勾選）、lan0（虛擬）不在公告之列。"
                             "到 設定 → 網路介面 勾選要公告的介面"));

    // Again, from the choice just made: the virtual link ticked, and the room
    // is to be announced on it.
    testing_support::settle();
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->list()->topLevelItemCount(), 4) << "gone0 is forgotten";
    EXPECT_EQ(dialog->row(QStringLiteral("eth0"))->checkState(ui::InterfacesDialog::NameColumn), Qt::Unchecked);
    dialog->row(QStringLiteral("lan0"))->setCheckState(ui::InterfacesDialog::NameColumn, Qt::Checked);
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(ui::Settings().interfaceChoice(), (discovery::InterfaceChoice{{"lan0"}, {"eth0"}}));
    EXPECT_EQ(host.session.announcer().chosenInterfaces(), std::vector<std::string>{"lan0"});
    EXPECT_EQ(host.transcript().last(), kNoBusNotice);

    // Cancel changes nothing.
    testing_support::settle();
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->row(QStringLiteral("lan0"))->setCheckState(ui::InterfacesDialog::NameColumn, Qt::Unchecked);
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(ui::Settings().interfaceChoice(), (discovery::InterfaceChoice{{"lan0"}, {"eth0"}}));
    EXPECT_EQ(host.session.announcer().chosenInterfaces(), std::vector<std::string>{"lan0"});
    EXPECT_EQ(host.boxes.errors, QStringList());
}

// --- Keeping order -------------------------------------------------------------

// A participant sent out by the host reads why in its transcript, and the
// dialog does not come back by itself: joining again at once is not what a
// kick asks for. The user may still bring it back.
TEST_F(ChatWindow, AKickShowsWhyAndTheDialogWaitsToBeAskedFor)
{
    showAndJoin();
    // "[站長]:說: 已請 小明 離開聊天室（理由：吵）"
    const QByteArray kick = qbytes(big5::kHostSpeaker) + qbytes(big5::kSaid) + "\xA4\x77\xBD\xD0 " +
                            kNameBig5 +
                            " \xC2\xF7\xB6\x7D\xB2\xE1\xA4\xD1\xAB\xC7\xA1\x5D\xB2\x7A\xA5\xD1"
                            "\xA1\x47\xA7\x6E\xA1\x5E";
    server.write(QByteArray("6001\r\"") + kNameBig5 + kFromBig5 + "127.0.0.1\"\r\x1b" + "6002\r" +
                 kick + "\r\x1b");
    ASSERT_TRUE(waitForLines(2));
    server.peer()->disconnectFromHost();
    const QString lost = QStringLiteral("與SERVER端的連線已中斷");
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcript().last() == lost; }, kWaitMs));
    testing_support::settle();
    EXPECT_EQ(transcript().mid(1),
              (QStringList{QStringLiteral("[站長]:說: 已請 小明 離開聊天室（理由：吵）"), lost}));
    EXPECT_FALSE(dlg.isVisible());
    // Nor does it try to join again by itself.
    EXPECT_EQ(program.session->rejoin(), ui::ChatSession::Rejoin::Off);
    EXPECT_TRUE(form1.rejoinBar()->isHidden());
    ASSERT_TRUE(form1.reconnectAction()->isEnabled());
    form1.reconnectAction()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isVisible(); }, kWaitMs));
}

struct HostKeepsOrder : HostWindow {
    // Bob joins from another machine (127.0.0.2) and is in the window's list.
    void SetUp() override
    {
        HostWindow::SetUp();
        m_bob = std::make_unique<testing_support::Participant>(port, QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(bob().join("Bob"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return onlineListOf().size() == 2; }, kWaitMs));
    }
    QStringList onlineListOf() const { return testing_support::onlineListOf(form); }
    int rowOf(const QString &nickname) const
    {
        const QStringList rows = onlineListOf();
        for (int row = 0; row < rows.size(); ++row)
            if (rows[row].startsWith(nickname + QStringLiteral("  來自:")))
                return row;
        return -1;
    }
    static QStringList texts(const QMenu &menu)
    {
        QStringList out;
        for (const QAction *action : menu.actions())
            out.append(action->text());
        return out;
    }
    ui::HostControls &controls() { return session.hostControls(); }
    // The reason dialog, answered with `reason` as the host types it.
    void answerReason(const QString &reason)
    {
        m_reasonWatcher = std::make_unique<ModalWatcher>([reason](QWidget *modal) {
            if (auto *dialog = qobject_cast<QInputDialog *>(modal);
                dialog && dialog->objectName() == "reasonDialog") {
                dialog->setTextValue(reason);
                dialog->accept();
            }
        });
    }

    testing_support::Participant &bob() { return *m_bob; }

    std::unique_ptr<testing_support::Participant> m_bob;
    std::unique_ptr<ModalWatcher> m_reasonWatcher;
};

TEST_F(HostKeepsOrder, AParticipantsRowHasTheOrdersAndTheHostsOwnRowNone)
{
    const int host = rowOf(QStringLiteral("Host"));
    const int bobRow = rowOf(QStringLiteral("Bob"));
    ASSERT_GE(host, 0);
    ASSERT_GE(bobRow, 0);
    EXPECT_EQ(controls().rowMenu(host), nullptr);
    const std::unique_ptr<QMenu> menu(controls().rowMenu(bobRow));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(*menu), (QStringList{QStringLiteral("請出聊天室(&K)…"),
                                         QStringLiteral("封鎖(&B)"), QStringLiteral("禁言(&M)")}));
    const QMenu *ban = menu->actions()[1]->menu();
    ASSERT_NE(ban, nullptr);
    EXPECT_EQ(texts(*ban), (QStringList{QStringLiteral("10 分鐘…"), QStringLiteral("1 小時…"),
                                        QStringLiteral("直到聊天室關閉…")}));

    // A right click on a row, and the menu key on the current row, pop the
    // row's menu up; nothing comes up on the host's own row.
    const auto popped = [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *shown = qobject_cast<QMenu *>(widget);
                shown && shown->isVisible() && shown->objectName() == "rowMenu")
                return shown;
        return static_cast<QMenu *>(nullptr);
    };
    QListView *list = form.ListBox1;
    const QPoint onBob = list->visualRect(list->model()->index(bobRow, 0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, onBob, list->viewport()->mapToGlobal(onBob));
    QApplication::sendEvent(list->viewport(), &click);
    QMenu *shown = popped();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->actions().size(), 3);
    shown->close();
    testing_support::settle();
    list->setCurrentIndex(list->model()->index(host, 0));
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(list->viewport(), &key);
    EXPECT_EQ(popped(), nullptr);
    list->setCurrentIndex(list->model()->index(bobRow, 0));
    QApplication::sendEvent(list->viewport(), &key);
    ASSERT_NE(popped(), nullptr);
    popped()->close();
}

TEST_F(HostKeepsOrder, KickingSomeoneTakesThemOffTheListAndShowsTheLine)
{
    std::unique_ptr<QMenu> menu(controls().rowMenu(rowOf(QStringLiteral("Bob"))));
    ASSERT_NE(menu, nullptr);
    answerReason(QStringLiteral("洗版"));
    menu->actions()[0]->trigger();
    ASSERT_TRUE(bob().waitClosed());
    const QString line = QStringLiteral("[站長]:說: 已請 Bob 離開聊天室（理由：洗版）");
    EXPECT_EQ(bob().arrived().lines.back(), text::toWire(line));
    EXPECT_TRUE(QTest::qWaitFor([&] { return onlineListOf().size() == 1; }, kWaitMs));
    EXPECT_EQ(rowOf(QStringLiteral("Bob")), -1);
    EXPECT_TRUE(testing_support::transcriptOf(form).contains(line));
}

TEST_F(HostKeepsOrder, ABanShowsInTheBanListUntilItIsLifted)
{
    std::unique_ptr<QMenu> menu(controls().rowMenu(rowOf(QStringLiteral("Bob"))));
    ASSERT_NE(menu, nullptr);
    answerReason(QString());
    menu->actions()[1]->menu()->actions()[0]->trigger();
    ASSERT_TRUE(bob().waitClosed());
    ui::BanListDialog &bans = controls().banList();
    bans.refresh();
    ASSERT_EQ(bans.table()->rowCount(), 1);
    EXPECT_EQ(bans.table()->item(0, 0)->text(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(bans.table()->item(0, 1)->text(), QStringLiteral("Bob"));
    EXPECT_EQ(bans.table()->item(0, 2)->text(), QStringLiteral("10 分鐘"));
    testing_support::Participant again(port, QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(again.waitClosed());
    bans.table()->selectRow(0);
    ASSERT_TRUE(bans.liftButton()->isEnabled());
    bans.liftButton()->click();
    EXPECT_EQ(bans.table()->rowCount(), 0);
    testing_support::Participant back(port, QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(back.join("Bob"));
}

TEST_F(HostKeepsOrder, TheLockShowsInTheTitleAndTurnsNewcomersAway)
{
    QAction *lock = controls().lockAction();
    EXPECT_EQ(lock->text(), QStringLiteral("鎖定聊天室(&L)"));
    lock->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.windowTitle() == QStringLiteral("聊天室（已鎖定）"); }, kWaitMs));
    EXPECT_EQ(lock->text(), QStringLiteral("解除鎖定(&L)"));
    testing_support::Participant carol(port, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(carol.waitConnected());
    carol.send(protocol::joinMessage("Carol"));
    ASSERT_TRUE(carol.waitClosed());
    EXPECT_EQ(carol.arrived().lines.back(),
              text::toWire(QStringLiteral("聊天室已鎖定，目前不讓新的人進來")));
    lock->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form.windowTitle() == QStringLiteral("聊天室"); }, kWaitMs));
    testing_support::Participant dave(port, QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(dave.join("Dave"));
}

TEST_F(HostKeepsOrder, ClosingARoomOthersAreInAsksFirst)
{
    boxes.answerToClose = QMessageBox::No;
    form.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.closeQuestions.size() == 1; }, kWaitMs));
    EXPECT_EQ(boxes.closeQuestions.front(), QStringLiteral("還有 1 人在聊天室，確定要關閉嗎？"));
    EXPECT_TRUE(form.ServerSocket1.isOpen());
    EXPECT_TRUE(bob().connected());
    boxes.answerToClose = QMessageBox::Yes;
    form.close();
    EXPECT_FALSE(form.ServerSocket1.isOpen());
    EXPECT_EQ(boxes.closeQuestions.size(), 2);
}

} // namespace
