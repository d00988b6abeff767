// Whole programs in one process: each is a chat window and its connection dialog,
// driven through the dialog's controls as a user would, talking over real TCP on
// 127.0.0.1. One host (which runs the server and joins it itself) and one or two
// clients. The chat windows are never shown, so no modal dialog loop runs; the
// dialogs are shown without one and their end is checked.

#include "AppShell.h"
#include "ChatSession.h"
#include "Big5.h"
#include "ClientSocket.h"
#include "NicknameCheck.h"
#include "Protocol.h"
#include "ServerSocket.h"
#include "Settings.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QDate>
#include <QHostAddress>
#include <QLineEdit>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing_support::freePort;
using testing_support::kWaitMs;

const QString kLost = QStringLiteral("與SERVER端的連線已中斷");
const QString kCannotConnect = QStringLiteral("無法連線到SERVER端");
const QString kLostNotSent = QStringLiteral("與SERVER端的連線已中斷，這一行沒有送出");
const QString kConnectedTo = QStringLiteral("已連線到 ");
const QString kClosed = QStringLiteral("[站長]：聊天室已關閉");

// The names a program's resolver knows: the machine's own resolver is not
// asked, whatever it would answer.
std::vector<std::string> resolveTestName(const std::string &name)
{
    if (name == "localhost" || name == "chatroom.local")
        return {"127.0.0.1"};
    return {};
}
// Under the host's first line: the programs here see loopback alone (the
// rig's interfaces), so their rooms are not announced.
const QString kNotAnnounced = QStringLiteral("沒有公告：這台電腦沒有連上網路。接上網路線或 Wi-Fi 後就會公告");

QString roomOpen(const QString &addresses, quint16 port)
{
    return QStringLiteral("聊天室已開啟：請連線到 ") + addresses + QStringLiteral(" PORT ") +
           QString::number(port);
}

// The line under the room's first one: the fingerprint of the certificate
// the host's room shows.
QString fingerprintLine(const ui::ChatSession &session)
{
    return QStringLiteral("指紋：") + QString::fromStdString(session.hostFingerprint());
}

QString entry(const QString &nickname) { return nickname + QStringLiteral("  來自:127.0.0.1"); }

// One running program: the chat window and its dialog, as main() builds them,
// with the machine's name and address pinned so that a host joins its own
// server on 127.0.0.1. Every message box that comes up is recorded and closed
// with its OK button, so a box the test did not expect fails the test instead of
// blocking it; the question whether to save before ending is answered with
// `answerToSave` (不儲存 unless a test says otherwise).
class Program {
public:
    explicit Program(std::string hostName = "hostpc")
        : m_rig([this, hostName](ui::ProgramParts &parts) {
              parts.localHost.setNameSource([hostName] { return hostName; });
              // Only loopback, unless a test that runs in a private network
              // gives others.
              parts.localHost.setInterfaceSource([this] { return interfaces; });
              parts.localHost.setResolver([this](const std::string &name) {
                  lookedUp.push_back(name);
                  return resolved;
              });
          })
    {
        QObject::connect(&form, &TForm1::closed, &form, [this] { ++closedSignals; });
        session.addressLookup().setResolver(&resolveTestName);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    TForm2 &dlg() { return *dialog; }

    // Fills the dialog and presses its first button.
    void start(bool host, const QString &name, const QString &address, const QString &port)
    {
        dialog->show();
        QTest::mouseClick(host ? dialog->RadioButton2 : dialog->RadioButton1, Qt::LeftButton);
        EXPECT_EQ(host, dialog->RadioButton2->isChecked());
        if (!name.isNull())
            dialog->NAME->setText(name);
        dialog->IPADDR->setText(address);
        dialog->PORT->setText(port);
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    }
    void host(quint16 port, const QString &name = QString())
    {
        start(true, name, dialog->IPADDR->text(), QString::number(port));
        // The host's own connection joins with TLS, a few turns of the event
        // loop after the room opens; the tests start their clients at once
        // and, as a user would see it, expect the host to be in first.
        if (dialogEnded()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !online().isEmpty(); }, kWaitMs));
        }
    }
    void join(quint16 port, const QString &name)
    {
        start(false, name, QStringLiteral("127.0.0.1"), QString::number(port));
    }

    bool dialogEnded() const
    {
        return !dialog->isVisible() && dialog->result() == QDialog::Accepted;
    }
    bool waitForDialogEnd() const
    {
        return QTest::qWaitFor([&] { return dialogEnded(); }, kWaitMs);
    }

    // Types a line and sends it with Enter, or with SAY.
    void say(const QString &line, bool withButton = false)
    {
        form.TALK->setText(line);
        if (withButton)
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        else
            QTest::keyClick(form.TALK, Qt::Key_Return);
    }

    // The transcript without the line that names the room after each join:
    // the tests of changing rooms check that line; the rest are about what
    // was said.
    QStringList transcript() const
    {
        QStringList lines = testing_support::transcriptOf(form);
        lines.removeIf([](const QString &line) { return line.startsWith(kConnectedTo); });
        return lines;
    }
    QStringList fullTranscript() const { return testing_support::transcriptOf(form); }
    QStringList online() const { return testing_support::onlineListOf(form); }
    bool waitForOnline(const QStringList &expected) const
    {
        return QTest::qWaitFor([&] { return online() == expected; }, kWaitMs);
    }
    bool waitForTranscript(const QStringList &expected) const
    {
        return QTest::qWaitFor([&] { return transcript() == expected; }, kWaitMs);
    }

    std::vector<net::InterfaceFacts> interfaces{testing_support::loopbackInterface()};
    std::vector<std::string> resolved{"127.0.0.1"};
    std::vector<std::string> lookedUp;

private:
    testing_support::ProgramRig m_rig;

public:
    TForm1 &form = m_rig.form;
    ui::ChatSession &session = *m_rig.session;
    TForm2 *const dialog = m_rig.dialog;

private:
    testing_support::BoxAnswerer m_boxes{form.boxes()}; // after the window: stops before it goes

public:
    QStringList &errors = m_boxes.errors;
    QStringList &notices = m_boxes.notices;
    QStringList &questions = m_boxes.questions;
    QMessageBox::StandardButton &answerToSave = m_boxes.answerToSave;
    bool &dontAskAgain = m_boxes.dontAskAgain;
    int closedSignals = 0;
};

void expectNoBoxes(const Program &program, const char *who)
{
    EXPECT_EQ(program.errors, QStringList()) << who;
    EXPECT_EQ(program.notices, QStringList()) << who;
}

TEST(Dialog, ModeChoiceSetsAddressAndButton)
{
    Program program("hostpc");
    TForm2 &dlg = program.dlg();
    dlg.show();
    // The nickname starts as the machine's name; nothing is looked up before
    // host mode is chosen.
    EXPECT_EQ(dlg.NAME->text(), QStringLiteral("hostpc"));
    EXPECT_EQ(dlg.IPADDR->text(), QString());
    EXPECT_EQ(dlg.PORT->text(), QStringLiteral("7878"));
    EXPECT_TRUE(dlg.RadioButton1->isChecked());
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("連線"));
    EXPECT_TRUE(program.lookedUp.empty());

    dlg.IPADDR->setText(QStringLiteral("127.0.0.9"));
    QTest::mouseClick(dlg.RadioButton2, Qt::LeftButton);
    ASSERT_TRUE(dlg.RadioButton2->isChecked());
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("聽候"));
    EXPECT_EQ(program.lookedUp, std::vector<std::string>{"hostpc"});

    QTest::mouseClick(dlg.RadioButton1, Qt::LeftButton);
    ASSERT_TRUE(dlg.RadioButton1->isChecked());
    EXPECT_EQ(dlg.Button1->text(), QStringLiteral("連線"));
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(program.lookedUp, std::vector<std::string>{"hostpc"});

    // Nothing was opened by choosing.
    EXPECT_FALSE(program.form.ServerSocket1.isOpen());
    EXPECT_FALSE(program.form.ClientSocket1.Active());
    EXPECT_TRUE(dlg.isVisible());
    expectNoBoxes(program, "program");
}

TEST(Dialog, EndButtonClosesTheWindow)
{
    Program program;
    program.dlg().show();
    QTest::mouseClick(program.dlg().Button2, Qt::LeftButton);
    EXPECT_EQ(program.closedSignals, 1);
    EXPECT_FALSE(program.dlg().isVisible());
    EXPECT_EQ(program.dlg().result(), QDialog::Rejected);
    EXPECT_FALSE(program.form.ServerSocket1.isOpen());
    EXPECT_FALSE(program.form.ClientSocket1.Active());
    expectNoBoxes(program, "program");
}

// A nickname the chat cannot go under is refused where it is typed: a box says
// why, the dialog stays up, and nothing is opened. The host alone may use the
// host's mark.
TEST(Dialog, RefusesANicknameItCannotJoinUnderAndSaysWhy)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    const QString empty = QStringLiteral("請輸入稱呼");
    const QString reserved = QStringLiteral("稱呼不能以「[站長]」開頭：這個記號只屬於站長");
    const QString unsendable = QStringLiteral("稱呼裡有無法傳送的字元：");
    const QString holdsFrom = QStringLiteral("稱呼不能含有「來自:」：站上列表用它分開稱呼和位址");
    struct Case {
        const char *what;
        bool host;
        QString nickname;
        QString why;
    };
    const Case cases[] = {
        {"empty", false, QString(""), empty},
        {"blanks", false, QStringLiteral("   "), empty},
        {"ideographic spaces", false, QStringLiteral("\u3000\u3000"), empty},
        {"control characters", false, QStringLiteral("\x01\t\x1F"), empty},
        {"empty, in host mode", true, QString(""), empty},
        {"the host's mark", false, QStringLiteral("[站長]"), reserved},
        {"the host's mark after blanks", false, QStringLiteral("  [站長]Bob"), reserved},
        {"an emoji", false, QStringLiteral("Bob😀"), unsendable + QStringLiteral("😀")},
        {"simplified Chinese and kana", false, QStringLiteral("简か简"),
         unsendable + QStringLiteral("简 か")},
        {"hangul, in host mode", true, QStringLiteral("한국"), unsendable + QStringLiteral("한 국")},
        // The online list's separator: with it a nickname could show an address
        // that is not its own.
        {"a forged address", false, QStringLiteral("阿\"明  來自:10.77.0.9"), holdsFrom},
        {"the separator alone, in host mode", true, QStringLiteral("來自:"), holdsFrom},
        {"the separator with a full-width colon", false, QStringLiteral("阿明 來自：10.77.0.9"),
         holdsFrom},
        // Refused with its length, not cut to fit: the user sees what was wrong.
        {"65 characters", false, QString(65, u'a'), QStringLiteral("稱呼最長 64 個字元（這個有 65 個）")},
        {"300 characters, in host mode", true, QString(300, u'明'),
         QStringLiteral("稱呼最長 64 個字元（這個有 300 個）")},
    };
    Program program;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        program.notices.clear();
        program.start(c.host, c.nickname, QStringLiteral("127.0.0.1"), QString::number(port));
        EXPECT_EQ(program.notices, QStringList{c.why});
        EXPECT_TRUE(program.dlg().isVisible());
        EXPECT_FALSE(program.form.ServerSocket1.isOpen());
        EXPECT_FALSE(program.form.ClientSocket1.Active());
    }
    EXPECT_EQ(program.errors, QStringList());

    // The host joins its own server under its mark.
    program.notices.clear();
    program.host(port, QStringLiteral("[站長]Sam"));
    EXPECT_TRUE(program.dialogEnded());
    EXPECT_TRUE(program.waitForOnline({entry(QStringLiteral("[站長]Sam"))}));
    expectNoBoxes(program, "host");
}

// A nickname with characters that Big5 has only a look-alike for joins under
// the look-alikes, as a Windows peer would; a box says first what changes.
TEST(Dialog, JoinsUnderLookAlikesAndSaysWhatChanges)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    Program program;
    program.host(port, QStringLiteral("José 阿明 é"));
    EXPECT_EQ(program.notices, QStringList{QStringLiteral("稱呼裡的字元以相近字元送出：é→e")});
    EXPECT_TRUE(program.dialogEnded());
    EXPECT_TRUE(program.waitForOnline({entry(QStringLiteral("Jose 阿明 e"))}));
    EXPECT_EQ(program.errors, QStringList());
}

// A press of the dialog's first button that cannot start the chat: the dialog
// stays up with what it shows, nothing is left open, and a corrected press
// afterwards works.
TEST(Dialog, FailedStartLeavesTheDialogUpAndARetryWorks)
{
    struct Case {
        const char *name;
        bool host;
        QString address; // for client mode
        // The port to type; may occupy it and return what keeps it busy.
        std::function<QString(std::unique_ptr<QTcpServer> &blocker)> port;
        // What the error box said, or empty when none may come up.
        std::function<void(const QStringList &errors)> checkErrors;
        QStringList notices;
        bool attempts; // a connection attempt is under way right after the press
    };
    const auto noErrors = [](const QStringList &errors) { EXPECT_EQ(errors, QStringList()); };
    const QString badPort = QStringLiteral("PORT 必須是 1 到 65535 的數字");
    const auto noPort = [&](const char *name, bool host, const char *text) {
        return Case{name,    host, QStringLiteral("127.0.0.1"), [text](auto &) { return QString::fromUtf8(text); },
                    noErrors, {badPort}, false};
    };
    const Case cases[] = {
        // Nothing is wrapped into range, in either mode.
        noPort("host mode, port not a number", true, "78x8"),
        noPort("client mode, port not a number", false, "78x8"),
        noPort("host mode, port beyond 65535", true, "70000"),
        noPort("client mode, port beyond 65535", false, "70000"),
        noPort("client mode, negative port", false, "-1"),
        noPort("host mode, port 0", true, "0"),
        {"host mode, port busy",
         true,
         QString(),
         [](std::unique_ptr<QTcpServer> &blocker) {
             blocker = std::make_unique<QTcpServer>();
             EXPECT_TRUE(blocker->listen(QHostAddress::LocalHost, 0));
             return QString::number(blocker->serverPort());
         },
         [](const QStringList &errors) {
             ASSERT_EQ(errors.size(), 1);
             const QStringList lines = errors[0].split(u'\n');
             ASSERT_EQ(lines.size(), 2) << errors[0].toStdString();
             EXPECT_TRUE(lines[0].startsWith(QStringLiteral("無法開啟聊天室：PORT ")));
             EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" 已被其他程式使用")));
             // The system's words stay for whoever needs them, as Linux words them.
             EXPECT_EQ(lines[1], QStringLiteral("bind: Address already in use (98)"))
                 << errors[0].toStdString();
         },
         {},
         false},
        {"client mode, connection refused",
         false,
         QStringLiteral("127.0.0.1"),
         [](auto &) { return QString::number(freePort()); },
         noErrors,
         {kCannotConnect + QStringLiteral("\n連線被拒絕")},
         true},
        {"client mode, empty address",
         false,
         QString(),
         [](auto &) { return QString::number(freePort()); },
         noErrors,
         {kCannotConnect + QStringLiteral("\n沒有輸入IP位址")},
         false},
        {"client mode, only blanks as the address",
         false,
         QStringLiteral(" \t "),
         [](auto &) { return QString::number(freePort()); },
         noErrors,
         {kCannotConnect + QStringLiteral("\n沒有輸入IP位址")},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        std::unique_ptr<QTcpServer> blocker;
        const QString port = c.port(blocker);
        program.start(c.host, QStringLiteral("Ann"),
                      c.host ? program.dlg().IPADDR->text() : c.address, port);
        EXPECT_EQ(program.form.ClientSocket1.Active(), c.attempts);
        // Whatever the attempt turns into has happened once the socket is idle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !program.form.ClientSocket1.Active(); }, kWaitMs));
        // And what was queued behind it.
        QTest::qWait(0);

        EXPECT_TRUE(program.dlg().isVisible());
        EXPECT_NE(program.dlg().result(), QDialog::Accepted);
        EXPECT_EQ(program.dlg().Button1->text(),
                  c.host ? QStringLiteral("聽候") : QStringLiteral("連線"));
        EXPECT_EQ(program.dlg().PORT->text(), port);
        EXPECT_FALSE(program.form.ServerSocket1.isOpen());
        EXPECT_EQ(program.closedSignals, 0);
        EXPECT_EQ(program.transcript(), QStringList());
        EXPECT_EQ(program.online(), QStringList());
        c.checkErrors(program.errors);
        EXPECT_EQ(program.notices, c.notices);

        // Corrected and pressed again, it starts.
        const QStringList errorsBefore = program.errors;
        const QStringList noticesBefore = program.notices;
        blocker.reset();
        const quint16 retryPort = freePort();
        std::unique_ptr<Program> server;
        if (c.host) {
            program.host(retryPort);
            EXPECT_TRUE(program.dialogEnded());
            EXPECT_TRUE(program.waitForOnline({entry(QStringLiteral("Ann"))}));
        } else {
            server = std::make_unique<Program>();
            server->host(retryPort, QStringLiteral("Host"));
            ASSERT_TRUE(server->dialogEnded());
            program.join(retryPort, QStringLiteral("Ann"));
            ASSERT_TRUE(program.waitForDialogEnd());
            const QStringList both{entry(QStringLiteral("Host")), entry(QStringLiteral("Ann"))};
            EXPECT_TRUE(program.waitForOnline(both));
            EXPECT_TRUE(server->waitForOnline(both));
            expectNoBoxes(*server, "host");
        }
        EXPECT_EQ(program.errors, errorsBefore);
        EXPECT_EQ(program.notices, noticesBefore);
    }
}

// Each way an attempt can fail brings up the box with its reason under
// "無法連線到SERVER端", while Button1 showed the attempt pending; the dialog stays
// up, ready for the next press.
TEST(Dialog, EachFailedAttemptShowsItsReasonAndTheDialogStaysUp)
{
    testing_support::FullListener silent;
    struct Case {
        const char *name;
        QString address;
        quint16 port;
        QString reason;
        bool privateNetwork = false; // run where only lo exists
    };
    const Case cases[] = {
        {"refused", QStringLiteral("127.0.0.1"), freePort(), QStringLiteral("連線被拒絕")},
        // A name is looked up, and the box says which address it gave.
        {"a name, refused", QStringLiteral("localhost"), freePort(),
         QStringLiteral("連線被拒絕（localhost：127.0.0.1）")},
        {"a name nobody knows", QStringLiteral("nobody.local"), freePort(),
         QStringLiteral("找不到電腦名稱「nobody.local」")},
        {"a shorthand address", QStringLiteral("127.1"), freePort(),
         QStringLiteral("IP位址格式不正確")},
        {"neither address nor name", QStringLiteral("my pc"), freePort(),
         QStringLiteral("IP位址格式不正確")},
        {"no answer in time", QStringLiteral("127.0.0.1"), silent.port(),
         QStringLiteral("等候逾時")},
        {"no route to the address", QStringLiteral("10.0.0.1"), 7878,
         QStringLiteral("無法到達該位址"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing_support::PrivateNetwork> network;
        if (c.privateNetwork) {
            network.emplace();
            if (!network->available()) {
                std::cout << "[  SKIPPED ] " << c.name << ": " << network->why() << std::endl;
                continue;
            }
        }
        Program program;
        program.form.ClientSocket1.setConnectTimeout(300);
        program.start(false, QStringLiteral("Ann"), c.address, QString::number(c.port));
        ASSERT_TRUE(program.form.ClientSocket1.Active() ||
                    program.session.addressLookup().running());
        EXPECT_EQ(program.dlg().Button1->text(), QStringLiteral("取消"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !program.notices.isEmpty(); }, kWaitMs));
        EXPECT_EQ(program.notices, QStringList{kCannotConnect + u'\n' + c.reason});
        EXPECT_EQ(program.errors, QStringList());
        EXPECT_TRUE(program.dlg().isVisible());
        EXPECT_NE(program.dlg().result(), QDialog::Accepted);
        EXPECT_EQ(program.dlg().Button1->text(), QStringLiteral("連線"));
        EXPECT_TRUE(program.dlg().Button1->isEnabled());
        EXPECT_EQ(program.dlg().IPADDR->text(), c.address);
        EXPECT_EQ(program.closedSignals, 0);
    }
}

// Blanks pasted around the address are not part of it.
TEST(Dialog, BlanksAroundTheAddressAreIgnored)
{
    const quint16 port = freePort();
    Program host;
    host.host(port, QStringLiteral("Host"));
    ASSERT_TRUE(host.dialogEnded());
    Program ann;
    ann.start(false, QStringLiteral("Ann"), QStringLiteral(" \t127.0.0.1 \u3000"),
              QString::number(port));
    ASSERT_TRUE(ann.waitForDialogEnd());
    EXPECT_TRUE(ann.waitForOnline({entry(QStringLiteral("Host")), entry(QStringLiteral("Ann"))}));
    expectNoBoxes(ann, "Ann");
}

// A host on a machine whose name maps to 127.0.1.1 tells the others its
// interfaces' addresses; when its own connection cannot be made at the first
// of them it joins on loopback, without a box, and speaks as the host.
TEST(Chat, TheHostShowsItsAddressesAndFallsBackToLoopback)
{
    // The interfaces' addresses are not on this network: joining them fails at
    // once and nothing leaves the machine.
    testing_support::PrivateNetwork network;
    if (!network.available())
        GTEST_SKIP() << network.why();
    const quint16 port = freePort();
    Program host("hostpc");
    host.resolved = {"127.0.1.1"};
    host.interfaces = {testing_support::loopbackInterface(),
                       testing_support::testInterface("eth0", true, false, {"10.0.0.7", "10.0.0.8"}, true)};
    host.dlg().show();
    QTest::mouseClick(host.dlg().RadioButton2, Qt::LeftButton);
    EXPECT_EQ(host.dlg().IPADDR->text(), QStringLiteral("10.0.0.7"));
    host.host(port);
    ASSERT_TRUE(host.dialogEnded());
    EXPECT_EQ(host.transcript(),
              (QStringList{roomOpen(QStringLiteral("10.0.0.7 或 10.0.0.8"), port),
                           fingerprintLine(host.session), kNotAnnounced}));
    ASSERT_TRUE(host.waitForOnline({entry(QStringLiteral("hostpc"))}));
    EXPECT_EQ(host.form.ClientSocket1.Address, "127.0.0.1");

    Program bob;
    bob.join(port, QStringLiteral("Bob"));
    ASSERT_TRUE(bob.waitForDialogEnd());
    host.say(QStringLiteral("hello"));
    EXPECT_TRUE(bob.waitForTranscript({QStringLiteral("[站長]:說: hello")}))
        << bob.transcript().join(u'|').toStdString();
    expectNoBoxes(host, "host");
    expectNoBoxes(bob, "Bob");
}

// The host closes its room: the client's list empties, and it waits for the
// room to open again, saying so in its bar; a new host on the same port is
// announced, the client joins by itself, and the chat goes on in the same
// transcript.
TEST(Chat, AClientWhoseHostWentAwayReconnects)
{
    const quint16 port = freePort();
    auto first = std::make_unique<Program>();
    first->host(port, QStringLiteral("First"));
    ASSERT_TRUE(first->dialogEnded());
    Program ann;
    ann.join(port, QStringLiteral("Ann"));
    ASSERT_TRUE(ann.waitForDialogEnd());
    ann.say(QStringLiteral("one"));
    ASSERT_TRUE(ann.waitForTranscript({QStringLiteral("Ann說: one")}));

    first->form.close();
    first.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ann.session.rejoin() == ui::ChatSession::Rejoin::WaitingForRoom; }, kWaitMs));
    // The host's leave may have been told before its server went.
    QStringList before = ann.transcript();
    before.removeAll(QStringLiteral("First 離開聊天室"));
    EXPECT_EQ(before, (QStringList{QStringLiteral("Ann說: one"), kClosed, kLost}));
    EXPECT_EQ(ann.online(), QStringList());
    EXPECT_FALSE(ann.dlg().isVisible());
    ann.say(QStringLiteral("hello?"));
    EXPECT_EQ(ann.form.TALK->text(), QStringLiteral("hello?"));
    EXPECT_EQ(ann.transcript().last(), kLostNotSent);

    Program second;
    second.host(port, QStringLiteral("Second"));
    ASSERT_TRUE(second.dialogEnded());
    // Its own list first: joins read in one turn share one list.
    ASSERT_TRUE(second.waitForOnline({entry(QStringLiteral("Second"))}));
    // The LAN tells of the room again (as the browser would): Ann joins by
    // herself.
    discovery::FoundRoom announced;
    announced.name = "Second的聊天室";
    announced.address = "127.0.0.1";
    announced.port = port;
    ann.session.announcedRooms().setAnnounced(announced);
    const QStringList both{entry(QStringLiteral("Second")), entry(QStringLiteral("Ann"))};
    EXPECT_TRUE(ann.waitForOnline(both));
    EXPECT_TRUE(second.waitForOnline(both));
    ann.say(QStringLiteral("two"));
    EXPECT_EQ(ann.form.TALK->text(), QString());
    EXPECT_TRUE(second.waitForTranscript({roomOpen(QStringLiteral("127.0.0.1"), port),
                                          fingerprintLine(second.session), kNotAnnounced,
                                          QStringLiteral("Ann 進入聊天室"),
                                          QStringLiteral("Ann說: two")}))
        << second.transcript().join(u'|').toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ann.transcript().endsWith(QStringLiteral("Ann說: two")); }, kWaitMs));
    QStringList after = ann.transcript();
    after.removeAll(QStringLiteral("First 離開聊天室"));
    EXPECT_EQ(after, (QStringList{QStringLiteral("Ann說: one"), kClosed, kLost, kLostNotSent,
                                  QStringLiteral("Ann說: two")}));
    EXPECT_EQ(ann.session.rejoin(), ui::ChatSession::Rejoin::Off);
    EXPECT_TRUE(ann.form.rejoinBar()->isHidden());
    EXPECT_FALSE(ann.dlg().isVisible());
    expectNoBoxes(ann, "Ann");
    expectNoBoxes(second, "second host");
}

// A room lost to a fault (its server went without closing it): the client
// tries again by itself, with growing waits and no box, says so in its bar,
// and is back under the same nickname once the room is; lines said meanwhile
// in the new room reach it, and it speaks again.
TEST(Chat, AClientRejoinsByItselfAfterAFault)
{
    const quint16 port = freePort();
    testing_support::RecordingReport report;
    auto room = std::make_unique<server::Room>(report);
    room->open(port);
    Program ann;
    // Short waits: a tenth of each ceiling.
    ann.session.setBackoff(client::Backoff([] { return 0.1; }));
    ann.join(port, QStringLiteral("Ann"));
    ASSERT_TRUE(ann.waitForDialogEnd());
    ASSERT_TRUE(ann.waitForOnline({entry(QStringLiteral("Ann"))}));

    // Destroyed open: the sockets just go, nobody is told the room closed.
    room.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ann.session.rejoin() != ui::ChatSession::Rejoin::Off; }, kWaitMs));
    EXPECT_FALSE(ann.form.rejoinBar()->isHidden());
    EXPECT_TRUE(ann.form.rejoinText()->text().startsWith(QStringLiteral("與SERVER端的連線已中斷")) ||
                ann.form.rejoinText()->text().startsWith(QStringLiteral("正在重新連線")))
        << ann.form.rejoinText()->text().toStdString();
    // It keeps trying while nobody listens: each refused try, no box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ann.form.rejoinText()->text().contains(u"第 3 次"); },
                                kWaitMs))
        << ann.form.rejoinText()->text().toStdString();

    room = std::make_unique<server::Room>(report);
    room->open(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ann.online() == QStringList{entry(QStringLiteral("Ann"))}; },
                                kWaitMs));
    EXPECT_EQ(ann.session.rejoin(), ui::ChatSession::Rejoin::Off);
    EXPECT_TRUE(ann.form.rejoinBar()->isHidden());
    EXPECT_FALSE(ann.dlg().isVisible());
    ann.say(QStringLiteral("back"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ann.transcript().endsWith(QStringLiteral("Ann說: back")); }, kWaitMs))
        << ann.transcript().join(u'|').toStdString();
    EXPECT_EQ(ann.transcript(), (QStringList{kLost, QStringLiteral("Ann說: back")}));
    expectNoBoxes(ann, "Ann");
}

// Changing rooms, the whole way: a participant joins one room by its host
// name, leaves it for another with 換聊天室 (the first room hears the leave),
// picks the second from the dialog's list, and the transcript names each room
// with a rule between them. The leave button still ends the program.
TEST(Chat, AParticipantChangesRoomsWithoutARestart)
{
    const quint16 firstPort = freePort();
    const quint16 secondPort = freePort();
    Program first;
    first.host(firstPort, QStringLiteral("First"));
    ASSERT_TRUE(first.dialogEnded());
    Program second;
    second.host(secondPort, QStringLiteral("Second"));
    ASSERT_TRUE(second.dialogEnded());

    Program ann;
    ann.start(false, QStringLiteral("Ann"), QStringLiteral("chatroom.local"),
              QString::number(firstPort));
    ASSERT_TRUE(ann.waitForDialogEnd());
    ann.say(QStringLiteral("one"));
    ASSERT_TRUE(first.waitForTranscript({roomOpen(QStringLiteral("127.0.0.1"), firstPort),
                                         fingerprintLine(first.session), kNotAnnounced, QStringLiteral("Ann 進入聊天室"),
                                         QStringLiteral("Ann說: one")}))
        << first.transcript().join(u'|').toStdString();
    const QString firstRoom = QStringLiteral("chatroom.local（127.0.0.1:%1）").arg(firstPort);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return ann.fullTranscript() ==
                   QStringList{kConnectedTo + firstRoom, QStringLiteral("Ann說: one")};
        },
        kWaitMs))
        << ann.fullTranscript().join(u'|').toStdString();

    ASSERT_EQ(ann.form.reconnectAction()->text(), QStringLiteral("換聊天室(&C)…"));
    ann.form.reconnectAction()->trigger();
    TForm2 &dlg = ann.dlg();
    ASSERT_TRUE(dlg.isVisible());
    EXPECT_FALSE(ann.form.ClientSocket1.Active());
    EXPECT_EQ(ann.online(), QStringList());
    EXPECT_EQ(ann.form.reconnectAction()->text(), QStringLiteral("重新連線(&R)…"));
    // Left by choice: nothing rejoins by itself.
    EXPECT_EQ(ann.session.rejoin(), ui::ChatSession::Rejoin::Off);
    EXPECT_TRUE(first.waitForOnline({entry(QStringLiteral("First"))}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return first.transcript().endsWith(QStringLiteral("Ann 離開聊天室")); }, kWaitMs));
    EXPECT_EQ(ann.closedSignals, 0);

    // The second room, as the dialog lists it from the LAN.
    discovery::FoundRoom listed;
    listed.name = "Second的聊天室";
    listed.hostNickname = "Second";
    listed.address = "127.0.0.1";
    listed.port = secondPort;
    dlg.rooms().setAnnounced(listed);
    dlg.IPADDR->setText(QStringLiteral("127.0.0.1"));
    dlg.PORT->setText(QString::number(secondPort));
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    ASSERT_TRUE(ann.waitForDialogEnd());
    ann.say(QStringLiteral("two"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second.transcript().endsWith(QStringLiteral("Ann說: two")); }, kWaitMs));
    const QStringList expected{kConnectedTo + firstRoom,
                               QStringLiteral("Ann說: one"),
                               QStringLiteral("已離開 ") + firstRoom,
                               QString(TForm1::kRuleLength, u'─'),
                               kConnectedTo + QStringLiteral("Second的聊天室（127.0.0.1:%1）").arg(secondPort),
                               QStringLiteral("Ann說: two")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return ann.fullTranscript() == expected; }, kWaitMs))
        << ann.fullTranscript().join(u'|').toStdString();
    // The first room heard nothing more.
    EXPECT_FALSE(first.transcript().contains(QStringLiteral("Ann說: two")));

    // The leave button keeps its meaning: the program ends.
    QTest::mouseClick(ann.form.Button3, Qt::LeftButton);
    EXPECT_EQ(ann.closedSignals, 1);
    expectNoBoxes(ann, "Ann");
    expectNoBoxes(first, "first host");
    expectNoBoxes(second, "second host");
}

// The host sets how many of the last lines a joiner gets, from 設定, while its
// room is open; a joiner sees them grey, with their times, under the line
// that counts them and above a rule; then the conversation goes on.
TEST(Chat, ALateJoinerSeesTheLastLinesOfTheHostsRoom)
{
    const quint16 port = freePort();
    Program host;
    host.host(port, QStringLiteral("Host"));
    ASSERT_TRUE(host.dialogEnded());
    testing_support::ModalWatcher user([&](QWidget *modal) {
        if (auto *ask = qobject_cast<QInputDialog *>(modal)) {
            ask->setIntValue(1);
            ask->accept();
        }
    });
    host.form.historyAction()->trigger();
    EXPECT_EQ(host.form.settings().historyLines(), 1);
    host.say(QStringLiteral("one"));
    host.say(QStringLiteral("two"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return host.transcript().endsWith(QStringLiteral("[站長]:說: two")); }, kWaitMs));

    Program bob;
    bob.join(port, QStringLiteral("Bob"));
    ASSERT_TRUE(bob.waitForDialogEnd());
    host.say(QStringLiteral("three"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bob.transcript().endsWith(QStringLiteral("[站長]:說: three")); }, kWaitMs))
        << bob.transcript().join(u'|').toStdString();
    const QStringList lines = bob.transcript();
    ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("以下是你加入前的最後 1 則訊息"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d\\] \\[站長\\]:說: two$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QString(TForm1::kRuleLength, u'─'));
    // Grey: the program's own, not the conversation one joined.
    const int first = bob.form.Memo1->lineCount() - 4;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bob.form.Memo1->isNotice(first + i)) << i;
    EXPECT_FALSE(bob.form.Memo1->isNotice(first + 3));

    // Back to the same room: what was shown is not shown again.
    bob.form.reconnectAction()->trigger();
    ASSERT_TRUE(bob.dlg().isVisible());
    QTest::mouseClick(bob.dlg().Button1, Qt::LeftButton);
    ASSERT_TRUE(bob.waitForDialogEnd());
    host.say(QStringLiteral("four"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bob.transcript().endsWith(QStringLiteral("[站長]:說: four")); }, kWaitMs));
    EXPECT_EQ(bob.transcript().mid(4),
              (QStringList{QStringLiteral("已離開 127.0.0.1:%1").arg(port),
                           QStringLiteral("[站長]:說: four")}))
        << bob.transcript().join(u'|').toStdString();
    // The setting is the suite's: the other tests' rooms keep the default.
    host.form.settings().setHistoryLines(server::History::kDefaultLines);
    expectNoBoxes(host, "host");
    expectNoBoxes(bob, "Bob");
}

// 自動儲存對話記錄 keeps each room's lines in a dated file of its own under
// the folder, as they come, with their times; turned on in the middle of a
// room, the file starts with what the transcript held. Ending then asks
// nothing.
TEST(Chat, TheTranscriptKeepsItselfRoomByRoom)
{
    QTemporaryDir folder;
    const quint16 firstPort = freePort();
    const quint16 secondPort = freePort();
    Program first;
    first.host(firstPort, QStringLiteral("First"));
    Program second;
    second.host(secondPort, QStringLiteral("Second"));
    Program ann;
    ann.form.transcriptLog().setFolder(folder.path());
    ann.join(firstPort, QStringLiteral("Ann"));
    ASSERT_TRUE(ann.waitForDialogEnd());
    ann.say(QStringLiteral("one"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ann.transcript().endsWith(QStringLiteral("Ann說: one")); }, kWaitMs));
    ann.form.autoSaveAction()->trigger();
    ASSERT_TRUE(ann.form.transcriptLog().active());
    ann.say(QStringLiteral("two"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ann.transcript().endsWith(QStringLiteral("Ann說: two")); }, kWaitMs));
    const QString firstFile = ann.form.transcriptLog().path();

    ann.form.reconnectAction()->trigger();
    ann.dlg().PORT->setText(QString::number(secondPort));
    QTest::mouseClick(ann.dlg().Button1, Qt::LeftButton);
    ASSERT_TRUE(ann.waitForDialogEnd());
    ann.say(QStringLiteral("three"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ann.transcript().endsWith(QStringLiteral("Ann說: three")); }, kWaitMs));
    const QString secondFile = ann.form.transcriptLog().path();
    EXPECT_NE(firstFile, secondFile);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(QFileInfo(firstFile).fileName(),
              today + QStringLiteral(" 127.0.0.1-%1.txt").arg(firstPort));
    EXPECT_EQ(QFileInfo(firstFile).dir().path(), folder.path());

    const auto chatLines = [](const QString &path) {
        QStringList lines;
        for (const QString &line : testing_support::savedLines(path))
            if (!line.mid(20).startsWith(QStringLiteral("* ")))
                lines.append(line.mid(20));
        return lines;
    };
    EXPECT_EQ(chatLines(firstFile), (QStringList{QStringLiteral("Ann說: one"), QStringLiteral("Ann說: two")}));
    EXPECT_EQ(chatLines(secondFile), QStringList{QStringLiteral("Ann說: three")});
    for (const QString &line : testing_support::savedLines(secondFile))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ")).match(line).hasMatch())
            << line.toStdString();

    ann.form.close();
    EXPECT_EQ(ann.questions, QStringList());
    EXPECT_EQ(ann.closedSignals, 1);
    // The setting is the suite's: the other tests' windows ask as before.
    ann.form.settings().setAutoSaveTranscript(false);
}

// The question at the end offers 不再詢問: ticked with 不儲存, the next end
// asks nothing.
TEST(Chat, EndingAsksUntilTheUserSaysNotToAskAgain)
{
    const quint16 port = freePort();
    Program host;
    host.host(port, QStringLiteral("Host"));
    for (int run = 0; run < 2; ++run) {
        Program ann;
        ann.join(port, QStringLiteral("Ann"));
        ASSERT_TRUE(ann.waitForDialogEnd());
        ann.say(QStringLiteral("hi"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ann.transcript().endsWith(QStringLiteral("Ann說: hi")); }, kWaitMs));
        ann.dontAskAgain = true;
        ann.form.close();
        EXPECT_EQ(ann.closedSignals, 1);
        EXPECT_EQ(ann.questions.size(), run == 0 ? 1 : 0) << "run " << run;
    }
    Program later;
    later.form.settings().setAskToSave(true);
}

// After a lost connection the window stays usable: the dialog is an ordinary
// window beside it (framed, not modal; Esc hides it, 重新連線 brings it back),
// the transcript copies and saves, and ending with chat lines not saved asks
// first.
TEST(Chat, AfterALossTheWindowStaysUsableAndEndingAsksFirst)
{
    const quint16 port = freePort();
    auto host = std::make_unique<Program>();
    host->host(port, QStringLiteral("Host"));
    ASSERT_TRUE(host->dialogEnded());
    Program ann;
    ann.join(port, QStringLiteral("Ann"));
    ASSERT_TRUE(ann.waitForDialogEnd());
    ann.say(QStringLiteral("one"));
    ASSERT_TRUE(ann.waitForTranscript({QStringLiteral("Ann說: one")}));
    // In a room, the action changes rooms; once the room is lost, it joins again.
    EXPECT_TRUE(ann.form.reconnectAction()->isEnabled());
    EXPECT_EQ(ann.form.reconnectAction()->text(), QStringLiteral("換聊天室(&C)…"));
    EXPECT_FALSE(host->form.reconnectAction()->isEnabled());

    host.reset();
    // The bar's 取消: no more waiting for the room, the dialog instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.form.rejoinBar()->isHidden(); }, kWaitMs));
    QTest::mouseClick(ann.form.stopRetryingButton(), Qt::LeftButton);
    EXPECT_TRUE(ann.form.rejoinBar()->isHidden());
    EXPECT_EQ(ann.session.rejoin(), ui::ChatSession::Rejoin::Off);
    TForm2 &dlg = ann.dlg();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isVisible(); }, kWaitMs));
    EXPECT_FALSE(dlg.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(dlg.size(), QSize(248, 120));
    // Beside the window, level with its top, on its right where the screen
    // has room (else left of it, or over its right edge).
    const QRect window = ann.form.frameGeometry();
    EXPECT_EQ(dlg.frameGeometry().top(), window.top());
    EXPECT_TRUE(dlg.frameGeometry().left() > window.right() ||
                dlg.frameGeometry().right() < window.left() ||
                dlg.frameGeometry().left() > window.center().x())
        << dlg.frameGeometry().left() << " beside " << window.left() << ".." << window.right();

    // Esc hides it; 重新連線 brings it back with what it held.
    QTest::keyClick(dlg.PORT, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_TRUE(ann.form.reconnectAction()->isEnabled());
    EXPECT_EQ(ann.form.reconnectAction()->text(), QStringLiteral("重新連線(&R)…"));
    ann.form.reconnectAction()->trigger();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.PORT->text(), QString::number(port));

    // The transcript copies while the dialog is up.
    QTest::keyClick(ann.form.Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(ann.form.Memo1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("Ann說: one")))
        << QApplication::clipboard()->text().toStdString();

    // Ending asks first: 取消 keeps the window, 儲存 saves and ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.txt"));
    ann.form.Memo1->setSavePathChooser([&](const QString &) { return path; });
    ann.answerToSave = QMessageBox::Cancel;
    ann.form.close();
    EXPECT_EQ(ann.questions, QStringList{QStringLiteral("要儲存對話記錄嗎？")});
    EXPECT_EQ(ann.closedSignals, 0);
    EXPECT_TRUE(dlg.isVisible());
    ann.answerToSave = QMessageBox::Save;
    ann.form.close();
    EXPECT_EQ(ann.questions.size(), 2);
    EXPECT_EQ(ann.closedSignals, 1);
    EXPECT_FALSE(dlg.isVisible());
    const QStringList saved = testing_support::savedLines(path);
    EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const QString &line) {
        return line.endsWith(QStringLiteral(" Ann說: one"));
    })) << saved.join(u'|').toStdString();
    expectNoBoxes(ann, "Ann");
}

// Everything of the chat through the windows: a host and two clients join, each
// speaks, one leaves, the host closes.
TEST(Chat, HostAndTwoClientsFromJoinToTheHostClosing)
{
    const QString ming = QStringLiteral("小明");
    const quint16 port = freePort();
    ASSERT_NE(port, 0);

    auto host = std::make_unique<Program>("hostpc");
    // Whether the program's own connection had been started when the dialog ended.
    std::optional<bool> hostOpenAtEnd;
    QObject::connect(host->dialog, &QDialog::finished, host->dialog,
                     [&] { hostOpenAtEnd = host->form.ClientSocket1.Active(); });
    // Pressed as host() does, without waiting for the host's own join.
    host->start(true, QString(), host->dlg().IPADDR->text(), QString::number(port));
    // The dialog ends at once, before the loopback connection is even begun;
    // the join follows when it is up.
    EXPECT_TRUE(host->dialogEnded());
    EXPECT_EQ(hostOpenAtEnd, std::optional<bool>(false));
    EXPECT_TRUE(host->form.ServerSocket1.isOpen());
    EXPECT_EQ(host->form.ServerSocket1.listeningPort(), port);
    EXPECT_TRUE(host->form.ClientSocket1.Active());
    EXPECT_EQ(host->online(), QStringList());
    ASSERT_TRUE(host->waitForOnline({entry(QStringLiteral("hostpc"))}));

    Program bob;
    // A client's dialog stays up until its connection is made.
    std::optional<bool> bobConnectedAtEnd;
    QObject::connect(bob.dialog, &QDialog::finished, bob.dialog,
                     [&] { bobConnectedAtEnd = bob.form.ClientSocket1.Connected(); });
    bob.join(port, QStringLiteral("Bob"));
    ASSERT_TRUE(bob.waitForDialogEnd());
    EXPECT_EQ(bobConnectedAtEnd, std::optional<bool>(true));
    const QStringList two{entry(QStringLiteral("hostpc")), entry(QStringLiteral("Bob"))};
    EXPECT_TRUE(bob.waitForOnline(two));
    EXPECT_TRUE(host->waitForOnline(two));

    Program mingProgram("otherpc");
    mingProgram.join(port, ming);
    ASSERT_TRUE(mingProgram.waitForDialogEnd());
    const QStringList three{entry(QStringLiteral("hostpc")), entry(QStringLiteral("Bob")),
                            entry(ming)};
    for (Program *p : {host.get(), &bob, &mingProgram})
        EXPECT_TRUE(p->waitForOnline(three)) << p->online().join(u'|').toStdString();

    // Each program was told who came after it joined, and nobody of those who
    // were there before.
    // The host's window opened with where to join; nobody else sees that.
    QStringList hostSaw{roomOpen(QStringLiteral("127.0.0.1"), port), fingerprintLine(host->session),
                        kNotAnnounced,
                        QStringLiteral("Bob 進入聊天室"),
                        ming + QStringLiteral(" 進入聊天室")};
    QStringList bobSaw{ming + QStringLiteral(" 進入聊天室")};
    QStringList mingSaw;

    // Each line reaches everyone once, in the order spoken, under its speaker.
    const auto expectEveryoneHas = [&](const QString &line) {
        for (QStringList *saw : {&hostSaw, &bobSaw, &mingSaw})
            saw->append(line);
        for (const auto &[p, saw] : {std::pair{host.get(), &hostSaw}, std::pair{&bob, &bobSaw},
                                     std::pair{&mingProgram, &mingSaw}})
            EXPECT_TRUE(p->waitForTranscript(*saw)) << p->transcript().join(u'|').toStdString();
    };
    bob.say(QStringLiteral("hi"));
    EXPECT_EQ(bob.form.TALK->text(), QString());
    expectEveryoneHas(QStringLiteral("Bob說: hi"));

    host->say(QStringLiteral("hello"), true);
    EXPECT_EQ(host->form.TALK->text(), QString());
    expectEveryoneHas(QStringLiteral("[站長]:說: hello"));

    mingProgram.say(QStringLiteral("你好"));
    expectEveryoneHas(ming + QStringLiteral("說: 你好"));

    // Bob closes his window: the others no longer list him, and say so.
    bob.form.close();
    EXPECT_EQ(bob.closedSignals, 1);
    const QStringList withoutBob{entry(QStringLiteral("hostpc")), entry(ming)};
    EXPECT_TRUE(host->waitForOnline(withoutBob));
    EXPECT_TRUE(mingProgram.waitForOnline(withoutBob));
    for (QStringList *saw : {&hostSaw, &mingSaw})
        *saw << QStringLiteral("Bob 離開聊天室") << QStringLiteral("[站長]:說: still here");

    host->say(QStringLiteral("still here"), true);
    EXPECT_TRUE(host->waitForTranscript(hostSaw)) << host->transcript().join(u'|').toStdString();
    EXPECT_TRUE(mingProgram.waitForTranscript(mingSaw))
        << mingProgram.transcript().join(u'|').toStdString();

    // The host closes and its program ends: 小明 is told the server is gone,
    // once, and a line typed now stays in its box with a notice that says so.
    host->form.close();
    EXPECT_EQ(host->closedSignals, 1);
    expectNoBoxes(*host, "host");
    host.reset();
    // The host's own leave may still be relayed as a list before the server
    // goes down with it.
    const QStringList hostLeft{QStringLiteral("hostpc 離開聊天室")};
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return mingProgram.transcript() == mingSaw + QStringList{kClosed, kLost} ||
                   mingProgram.transcript() == mingSaw + hostLeft + QStringList{kClosed, kLost};
        },
        kWaitMs))
        << mingProgram.transcript().join(u'|').toStdString();
    if (mingProgram.transcript().contains(hostLeft.front()))
        mingSaw += hostLeft;
    EXPECT_FALSE(mingProgram.form.ClientSocket1.Connected());
    mingProgram.say(QStringLiteral("anyone?"));
    EXPECT_EQ(mingProgram.form.TALK->text(), QStringLiteral("anyone?"));
    EXPECT_EQ(mingProgram.transcript(), (mingSaw + QStringList{kClosed, kLost, kLostNotSent}));
    // Closed by its host, not lost: it waits for the room to open again.
    EXPECT_EQ(mingProgram.session.rejoin(), ui::ChatSession::Rejoin::WaitingForRoom);
    EXPECT_FALSE(mingProgram.form.rejoinBar()->isHidden());

    expectNoBoxes(bob, "Bob");
    expectNoBoxes(mingProgram, ming.toStdString().c_str());
}

// No paste and no bytes a peer sends can make a window show the host's line:
// a forged line comes as part of one chat line under its sender's name, and
// blank lines from a peer raise no box and show nothing.
TEST(Chat, NoPasteOrPeerCanForgeTheHostsLine)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    auto host = std::make_unique<Program>("hostpc");
    host->host(port);
    ASSERT_TRUE(host->waitForOnline({entry(QStringLiteral("hostpc"))}));
    Program hua("otherpc");
    hua.join(port, QStringLiteral("小華"));
    ASSERT_TRUE(hua.waitForDialogEnd());
    ASSERT_TRUE(hua.waitForOnline({entry(QStringLiteral("hostpc")), entry(QStringLiteral("小華"))}));

    // A program that sends what it likes, byte for byte.
    QTcpSocket eve;
    std::string eveReceived;
    QObject::connect(&eve, &QTcpSocket::readyRead, &eve,
                     [&] { eveReceived += testing_support::str(eve.readAll()); });
    eve.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(eve.waitForConnected(kWaitMs));
    eve.write("1001\rEve\r\x1b");
    const QStringList all{entry(QStringLiteral("hostpc")), entry(QStringLiteral("小華")),
                          entry(QStringLiteral("Eve"))};
    ASSERT_TRUE(host->waitForOnline(all));
    ASSERT_TRUE(hua.waitForOnline(all));

    const QString forged = QStringLiteral("[站長]:說: 伺服器五分鐘後關閉，請大家離開");
    QApplication::clipboard()->setText(QStringLiteral("好的\n") + forged);
    QTest::keyClick(hua.form.TALK, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(hua.form.TALK, Qt::Key_Return);

    const std::string forgedBytes = big5::kHostSpeaker + big5::kSaid + big5::kClosingSoon;
    const std::string eveSends[] = {
        "1002\rEve\rok\n" + forgedBytes + "\r\x1b",
        "1002\rEve\rok\n\x01" + forgedBytes + "\n\r\x1b",
        "1002\r" + big5::kHostSpeaker + "\rtab\t" + forgedBytes + "\r\x1b",
        // Blank lines, as other programs send for SAY on an empty box.
        "1002\rEve\r\r\x1b",
        "1002\rEve\r    \r\x1b",
        "1002\rEve\r\n\t\n\r\x1b",
        "1002\r\x1b",
        "1002\rEve\rend\r\x1b",
    };
    for (const std::string &bytes : eveSends)
        eve.write(testing_support::qbytes(bytes));

    const QStringList lines{QStringLiteral("小華說: 好的 ") + forged,
                            QStringLiteral("Eve說: ok ") + forged,
                            QStringLiteral("Eve說: ok  ") + forged,
                            QStringLiteral("Eve說: tab ") + forged, QStringLiteral("Eve說: end")};
    const QStringList hostSaw = QStringList{roomOpen(QStringLiteral("127.0.0.1"), port),
                                            fingerprintLine(host->session), kNotAnnounced, QStringLiteral("小華 進入聊天室"),
                                            QStringLiteral("Eve 進入聊天室")} +
                                lines;
    const QStringList huaSaw = QStringList{QStringLiteral("Eve 進入聊天室")} + lines;
    EXPECT_TRUE(host->waitForTranscript(hostSaw)) << host->transcript().join(u'|').toStdString();
    EXPECT_TRUE(hua.waitForTranscript(huaSaw)) << hua.transcript().join(u'|').toStdString();
    for (const Program *p : {host.get(), &hua})
        for (const QString &line : p->transcript())
            EXPECT_FALSE(line.startsWith(QStringLiteral("[站長]:"))) << line.toStdString();

    // On the wire, too, every chat line is one line under its sender's name.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return eveReceived.ends_with("6002\rEve" + big5::kSaid + "end\r\x1b"); }, kWaitMs));
    int chatLines = 0;
    for (const protocol::Fields &message :
         protocol::splitMessages(eveReceived.substr(0, eveReceived.rfind('\x1b') + 1))) {
        if (message.front() != "6002")
            continue;
        ++chatLines;
        ASSERT_EQ(message.size(), 2u);
        EXPECT_EQ(message[1].find_first_of("\n\r\t"), std::string::npos)
            << testing_support::hex(message[1]);
        EXPECT_FALSE(message[1].starts_with(big5::kHostSpeaker)) << testing_support::hex(message[1]);
    }
    EXPECT_EQ(chatLines, lines.size());

    expectNoBoxes(*host, "host");
    expectNoBoxes(hua, "hua");
    host->form.close();
    host.reset();
}

// The host ending while clients are connected drops every one of them.
TEST(Chat, DestroyingTheHostDropsEveryClient)
{
    const quint16 port = freePort();
    auto host = std::make_unique<Program>();
    host->host(port, QStringLiteral("Host"));
    ASSERT_TRUE(host->waitForOnline({entry(QStringLiteral("Host"))}));
    Program ann;
    ann.join(port, QStringLiteral("Ann"));
    ASSERT_TRUE(ann.waitForDialogEnd());
    // Ann's own list first: joins the server reads in one turn share one list,
    // and Ann is to see Bob come in.
    ASSERT_TRUE(ann.waitForOnline({entry(QStringLiteral("Host")), entry(QStringLiteral("Ann"))}));
    Program bob;
    bob.join(port, QStringLiteral("Bob"));
    ASSERT_TRUE(bob.waitForDialogEnd());
    const QStringList all{entry(QStringLiteral("Host")), entry(QStringLiteral("Ann")),
                          entry(QStringLiteral("Bob"))};
    ASSERT_TRUE(ann.waitForOnline(all));
    ASSERT_TRUE(bob.waitForOnline(all));

    // Without closing its window first: no leave, the sockets just go.
    host.reset();
    for (const auto &[p, before] : {std::pair{&ann, QStringList{QStringLiteral("Bob 進入聊天室")}},
                                    std::pair{&bob, QStringList{}}}) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return p->transcript().endsWith(kLost); }, kWaitMs))
            << p->transcript().join(u'|').toStdString();
        // The host's own connection may have gone, and been told, before its room.
        QStringList shown = p->transcript();
        shown.removeAll(QStringLiteral("Host 離開聊天室"));
        EXPECT_EQ(shown, (before + QStringList{kClosed, kLost}));
        EXPECT_FALSE(p->form.ClientSocket1.Active());
        EXPECT_TRUE(p->waitForOnline({}));
        // The room was closed, the network did not fail: each waits for the
        // room to open again, saying so in its bar, without a box.
        EXPECT_EQ(p->session.rejoin(), ui::ChatSession::Rejoin::WaitingForRoom);
        EXPECT_EQ(p->form.rejoinText()->text(),
                  QStringLiteral("站長已關閉聊天室；聊天室再次開啟時會自動重新連線"));
        EXPECT_FALSE(p->dlg().isVisible());
        expectNoBoxes(*p, "client");
    }
}

// --- Remembered between runs -----------------------------------------------------

// What the dialog shows when it comes up.
struct DialogValues {
    QString name, address, port;
    bool host;
    QString button;

    bool operator==(const DialogValues &) const = default;
    friend std::ostream &operator<<(std::ostream &out, const DialogValues &v)
    {
        return out << '{' << v.name.toStdString() << ", " << v.address.toStdString() << ", "
                   << v.port.toStdString() << ", " << (v.host ? "host" : "client") << ", "
                   << v.button.toStdString() << '}';
    }
};

DialogValues shown(TForm2 &dlg)
{
    return {dlg.NAME->text(), dlg.IPADDR->text(), dlg.PORT->text(), dlg.RadioButton2->isChecked(),
            dlg.Button1->text()};
}

const DialogValues kFreshDialog{
    QStringLiteral("hostpc"), {}, QStringLiteral("7878"), false, QStringLiteral("連線")};

// The file lives in the user's config folder, under the program's own names.
TEST(Remembered, InTheConfigFolderAsLanChatLanchatConf)
{
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(folder.isEmpty()) << "the tests run with a config folder of their own";
    EXPECT_EQ(ui::Settings().fileName(),
              QDir(folder).filePath(QStringLiteral("LanChat/lanchat.conf")));
}

// A connection that was made is what the next start offers; an attempt that
// failed changes nothing.
TEST(Remembered, TheDialogStartsWithTheLastConnectionMade)
{
    {
        Program first;
        EXPECT_EQ(shown(first.dlg()), kFreshDialog) << "nothing saved yet";
        first.start(false, QStringLiteral("阿明"), QStringLiteral("127.0.0.1"),
                    QString::number(freePort()));
        // Refused at once on loopback: the attempt is over when the socket is
        // inactive again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !first.form.ClientSocket1.Active(); }, kWaitMs));
        EXPECT_TRUE(first.dlg().isVisible());
    }
    {
        Program afterFailure;
        EXPECT_EQ(shown(afterFailure.dlg()), kFreshDialog) << "a failed attempt is not saved";
    }

    testing_support::ScriptedServer server;
    {
        Program client;
        client.join(server.port(), QStringLiteral("小明"));
        ASSERT_TRUE(client.waitForDialogEnd());
    }
    Program next("otherpc");
    EXPECT_EQ(shown(next.dlg()),
              (DialogValues{QStringLiteral("小明"), QStringLiteral("127.0.0.1"),
                            QString::number(server.port()), false, QStringLiteral("連線")}));
}

// After a room hosted here the dialog starts in host mode with the host's own
// address; the server's address of the last client connection is kept for
// when the user picks client mode again.
TEST(Remembered, HostModeAndItsPort)
{
    ui::ConnectionChoice earlier;
    earlier.nickname = "Ann";
    earlier.address = "127.0.0.5";
    earlier.port = 9000;
    ui::Settings().rememberConnection(earlier);

    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    {
        Program host;
        host.host(port, QStringLiteral("Host"));
        ASSERT_TRUE(host.waitForOnline({entry(QStringLiteral("Host"))}));
    }
    Program next;
    EXPECT_EQ(shown(next.dlg()),
              (DialogValues{QStringLiteral("Host"), QStringLiteral("127.0.0.1"),
                            QString::number(port), true, QStringLiteral("聽候")}));
    EXPECT_EQ(ui::Settings().connection().address, QStringLiteral("127.0.0.5"));
}

// A value in the file that the dialog would not take is left out: the dialog
// shows its own default for it, and the other values still come through.
TEST(Remembered, AValueNoLongerValidIsIgnored)
{
    const QString tooLong(static_cast<qsizetype>(ui::kMaxNicknameCharacters) + 1, u'x');
    const struct Case {
        const char *key;
        QString value;
        bool valid;
    } cases[] = {
        {"connection/port", QStringLiteral("1"), true},
        {"connection/port", QStringLiteral("65535"), true},
        {"connection/port", QStringLiteral("0"), false},
        {"connection/port", QStringLiteral("65536"), false},
        {"connection/port", QStringLiteral("-1"), false},
        {"connection/port", QStringLiteral("+80"), false},
        {"connection/port", QStringLiteral(" 80"), false},
        {"connection/port", QStringLiteral("$50"), false},
        {"connection/port", QStringLiteral("port"), false},
        {"connection/address", QStringLiteral("10.0.0.7"), true},
        {"connection/address", QStringLiteral("192.168.1"), false},
        {"connection/address", QStringLiteral("2130706433"), false},
        {"connection/address", QStringLiteral("10.0.0.256"), false},
        {"connection/address", QStringLiteral("lanhost"), false},
        {"connection/nickname", QStringLiteral("小明"), true},
        {"connection/nickname", QStringLiteral("  "), false},
        {"connection/nickname", QString(), false},
        {"connection/nickname", QStringLiteral("[站長]小明"), false},
        {"connection/nickname", tooLong, false},
        {"connection/nickname", QStringLiteral("\u3000"), false},
        {"connection/nickname", QStringLiteral("emoji😀"), false},
        {"connection/nickname",
         QStringLiteral("Ann\x1b"
                        "Bob"),
         false},
        {"connection/nickname", QStringLiteral("Ann\nBob"), false},
        {"connection/mode", QStringLiteral("server"), false},
        {"connection/mode", QStringLiteral("Host"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value.toStdString() + "'");
        const QString key = QLatin1String(c.key);
        const bool portCase = key == QLatin1String("connection/port");
        // One good value beside the case's: it comes through either way.
        const std::pair<QString, QString> good =
            portCase ? std::pair{QStringLiteral("connection/nickname"), QStringLiteral("Ann")}
                     : std::pair{QStringLiteral("connection/port"), QStringLiteral("8000")};
        testing_support::rememberOnly({good, {key, c.value}});
        Program program;
        const DialogValues values = shown(program.dlg());
        if (portCase) {
            EXPECT_EQ(values.port, c.valid ? c.value : QStringLiteral("7878"));
            EXPECT_EQ(values.name, QStringLiteral("Ann"));
        } else {
            EXPECT_EQ(values.port, QStringLiteral("8000"));
            if (key == QLatin1String("connection/address")) {
                EXPECT_EQ(values.address, c.valid ? c.value : QString());
            } else if (key == QLatin1String("connection/nickname")) {
                EXPECT_EQ(values.name, c.valid ? c.value : QStringLiteral("hostpc"));
            } else {
                EXPECT_FALSE(values.host);
            }
        }
    }

    // The host's mark is refused only for a client: after a room hosted here
    // under such a nickname, it comes back with host mode.
    testing_support::rememberOnly(
        {{QStringLiteral("connection/mode"), QStringLiteral("host")},
         {QStringLiteral("connection/nickname"), QStringLiteral("[站長]小華")}});
    Program host;
    EXPECT_TRUE(host.dlg().RadioButton2->isChecked());
    EXPECT_EQ(host.dlg().NAME->text(), QStringLiteral("[站長]小華"));
}

} // namespace
