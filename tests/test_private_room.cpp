// A room with TLS through the window layer: the program's window and dialog as
// main makes them, driven as a user drives them, against rooms on 127.0.0.1
// (a Room on the test's thread with the certificate and access a case needs,
// or another program's window hosting one). The first-use question, the
// changed-certificate box and the password dialog are the real ones,
// answered by the test on the offscreen platform.

#include "ChatSession.h"
#include "Extension.h"
#include "PinStore.h"
#include "PrivateRoom.h"
#include "Protocol.h"
#include "Room.h"
#include "TestSupport.h"
#include "TlsIdentity.h"
#include "TlsSupport.h"
#include "TrustDialogs.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowSupport.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using testing_support::kWaitMs;

std::string fingerprintOf(const net::TlsIdentity &identity)
{
    return net::fingerprintOf(identity.certificatePem);
}

// One program, as main builds it, whose dialog is filled and pressed as a user
// does; the boxes are recorded and closed with OK, the first-use question is
// answered with `trust`, a password asked for with `password`.
class Window {
public:
    Window()
    {
        m_answers.setInterval(10);
        QObject::connect(&m_answers, &QTimer::timeout, &m_answers, [this] { answer(); });
        m_answers.start();
    }

    void join(quint16 port, const QString &nickname = QStringLiteral("Ann"), bool tick = false)
    {
        dialog().show();
        QTest::mouseClick(dialog().RadioButton1, Qt::LeftButton);
        dialog().NAME->setText(nickname);
        dialog().IPADDR->setText(QStringLiteral("127.0.0.1"));
        dialog().PORT->setText(QString::number(port));
        if (tick)
            dialog().setSecure(true);
        QTest::mouseClick(dialog().Button1, Qt::LeftButton);
    }
    // Opens a room here, with `roomPassword` typed into 密碼… when given.
    void host(quint16 port, const std::optional<QString> &roomPassword = std::nullopt)
    {
        dialog().show();
        QTest::mouseClick(dialog().RadioButton2, Qt::LeftButton);
        dialog().NAME->setText(QStringLiteral("Host"));
        dialog().PORT->setText(QString::number(port));
        if (roomPassword) {
            password = roomPassword;
            QTest::mouseClick(dialog().PasswordButton, Qt::LeftButton);
            password.reset();
        }
        QTest::mouseClick(dialog().Button1, Qt::LeftButton);
    }

    TForm2 &dialog() { return *m_rig.dialog; }
    ui::ChatSession &session() { return *m_rig.session; }
    QStringList online() const { return testing_support::onlineListOf(form); }
    QStringList transcript() const { return testing_support::transcriptOf(form); }
    bool joined(const QString &nickname) const
    {
        return online().contains(nickname + QStringLiteral("  來自:127.0.0.1"));
    }
    bool waitJoined(const QString &nickname = QStringLiteral("Ann")) const
    {
        return QTest::qWaitFor([&] { return joined(nickname); }, kWaitMs);
    }
    // The attempt has ended without a join: the dialog takes the next one.
    bool waitRefused() const
    {
        return QTest::qWaitFor(
            [&] { return !m_rig.form.ClientSocket1.Active() && !m_rig.dialog->connecting(); },
            kWaitMs);
    }

    std::optional<bool> trust;
    std::optional<QString> password;
    QStringList questions;
    int passwordsAsked = 0;

private:
    void answer()
    {
        if (QMessageBox *box = session().trustQuestion(); box && box->isVisible() && trust) {
            questions.append(box->text());
            for (QAbstractButton *button : box->buttons())
                if (button->text() == (*trust ? QStringLiteral("信任") : QStringLiteral("取消"))) {
                    button->click();
                    return;
                }
        }
        QDialog *ask = session().passwordQuestion();
        if (!ask)
            ask = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (ask && ask->isVisible() && ask->objectName() == QLatin1String("PasswordDialog") &&
            password) {
            ++passwordsAsked;
            ask->findChild<QLineEdit *>(QStringLiteral("Password"))->setText(*password);
            ask->accept();
        }
    }

    testing_support::ProgramRig m_rig;

public:
    TForm1 &form = m_rig.form;

private:
    testing_support::BoxAnswerer m_boxes{form.boxes()};
    QTimer m_answers;

public:
    QStringList &errors = m_boxes.errors;
    QStringList &notices = m_boxes.notices;
};

// Every test starts with no room pinned.
class PrivateRoom : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(ui::PinStore::defaultPath()); }
};

enum class Server { Tls, Plain };
enum class Pin { None, Same, Other };

struct WayIn {
    const char *what;
    Server server;
    std::optional<std::string> roomPassword;
    bool plainAllowed;
    Pin pin;
    bool tick;
    // The first-use question's answer, when it is to be asked.
    std::optional<bool> trust;
    // What the window gives when the room asks for its password.
    std::optional<QString> password;
    bool joins;
    // A box that says why it did not (a part of its text).
    QString box;
    // The room is pinned afterwards.
    bool pinnedAfter;
};

void PrintTo(const WayIn &c, std::ostream *out) { *out << c.what; }

class WaysIn : public PrivateRoom, public ::testing::WithParamInterface<WayIn> {};

TEST_P(WaysIn, ThroughTheWindow)
{
    const WayIn &c = GetParam();
    testing_support::RecordingReport report;
    server::Room room(report);
    std::optional<testing_support::ScriptedServer> plainPeer;
    quint16 port = 0;
    if (c.server == Server::Tls) {
        room.setTls(testing_support::testServerContext());
        server::RoomAccess access;
        if (c.roomPassword)
            access.password.emplace(*c.roomPassword);
        access.plainAllowed = c.plainAllowed;
        room.setAccess(std::move(access));
        room.open(0);
        port = room.port();
    } else {
        // An older program's room: it takes what comes as the plain protocol.
        plainPeer.emplace();
        port = plainPeer->port();
    }
    ui::PinStore pins;
    if (c.pin != Pin::None)
        pins.remember("127.0.0.1", port,
                      fingerprintOf(c.pin == Pin::Same ? testing_support::testIdentity()
                                                       : testing_support::otherIdentity()));

    Window ann;
    ann.trust = c.trust;
    ann.password = c.password;
    ann.join(port, QStringLiteral("Ann"), c.tick);
    if (plainPeer) {
        // The older room closes a connection that sends it what it cannot read.
        ASSERT_TRUE(plainPeer->waitForBytes(2));
        plainPeer->peer()->close();
    }
    if (c.joins) {
        ASSERT_TRUE(ann.waitJoined()) << ann.transcript().join(u'|').toStdString();
        EXPECT_EQ(ann.notices, QStringList());
        EXPECT_TRUE(ann.form.securityLabel()->text().startsWith(
            c.server == Server::Tls && (c.tick || c.pin != Pin::None || c.trust)
                ? QStringLiteral("已加密 ") + QString::fromStdString(
                                                 fingerprintOf(testing_support::testIdentity()))
                                                 .left(9)
                : QStringLiteral("未加密")))
            << ann.form.securityLabel()->text().toStdString();
    } else {
        ASSERT_TRUE(ann.waitRefused());
        if (c.box.isEmpty()) {
            testing_support::settle();
            EXPECT_EQ(ann.notices, QStringList()) << "the user's own 取消 needs no box";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.notices.isEmpty(); }, kWaitMs));
            EXPECT_TRUE(ann.notices.join(u'|').contains(c.box))
                << ann.notices.join(u'|').toStdString();
        }
        EXPECT_FALSE(ann.joined(QStringLiteral("Ann")));
        // The dialog is back with what it held.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ann.dialog().isVisible(); }, kWaitMs));
        EXPECT_EQ(ann.dialog().NAME->text(), QStringLiteral("Ann"));
        EXPECT_EQ(ann.dialog().PORT->text(), QString::number(port));
        EXPECT_EQ(room.onlineCount(), 0);
    }
    EXPECT_EQ(ann.questions.size(), c.trust ? 1 : 0);
    if (c.trust) {
        EXPECT_TRUE(ann.questions.front().contains(QStringLiteral("127.0.0.1:%1").arg(port)));
    }
    EXPECT_EQ(pins.pin("127.0.0.1", port).has_value(), c.pinnedAfter);
    if (c.pin == Pin::Other) {
        EXPECT_EQ(pins.pin("127.0.0.1", port), fingerprintOf(testing_support::otherIdentity()));
    }
    if (plainPeer) {
        // Our client said nothing in plain text to the older room: its first
        // bytes were a TLS handshake, and no join ever went.
        EXPECT_EQ(plainPeer->received().substr(0, 2), std::string("\x16\x03"));
        EXPECT_EQ(plainPeer->received().find("1001\r"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaysIn,
    ::testing::Values(
        WayIn{"TLS with a matching pin joins without a question", Server::Tls, {}, true, Pin::Same,
              false, {}, {}, true, {}, true},
        WayIn{"first use asks, and 信任 joins and remembers", Server::Tls, {}, true, Pin::None, true,
              true, {}, true, {}, true},
        WayIn{"first use asks, and 取消 joins nothing and remembers nothing", Server::Tls, {}, true,
              Pin::None, true, false, {}, false, {}, false},
        WayIn{"a changed certificate is refused with its box", Server::Tls, {}, true, Pin::Other,
              false, {}, {}, false, QStringLiteral("的憑證和上次不同"), true},
        WayIn{"a pinned room that answers plain is not joined", Server::Plain, {}, true, Pin::Same,
              false, {}, {}, false, QStringLiteral("只以加密連線加入"), true},
        WayIn{"the right password, asked for when the room wants one, joins", Server::Tls, "s3cret",
              true, Pin::Same, false, {}, QStringLiteral("s3cret"), true, {}, true},
        WayIn{"a wrong password is refused and the dialog comes back", Server::Tls, "s3cret", true,
              Pin::Same, false, {}, QStringLiteral("guess"), false, QStringLiteral("密碼錯誤"), true},
        WayIn{"plain while a password is set is refused with the room's line", Server::Tls,
              "s3cret", true, Pin::None, false, {}, {}, false,
              QStringLiteral("本聊天室設有密碼，只接受加密連線"), false},
        WayIn{"plain where the host takes no plain connection is refused with the line",
              Server::Tls, {}, false, Pin::None, false, {}, {}, false,
              QStringLiteral("本聊天室只接受加密連線"), false},
        WayIn{"plain where plain is allowed joins as before", Server::Tls, {}, true, Pin::None,
              false, {}, {}, true, {}, false}),
    [](const ::testing::TestParamInfo<WayIn> &info) { return "case" + std::to_string(info.index); });

// The first-use question and the changed-certificate box as the window shows
// them; then 設定 → 已信任的聊天室… forgets the pin, and the next connection
// asks again.
// A room with a password that drops the connection (a fault): the window
// joins again by itself with the password it was given, kept in memory for
// that room only, and asks for nothing.
TEST_F(PrivateRoom, ARejoinOfAPasswordRoomAsksNothing)
{
    testing_support::RecordingReport report;
    server::Room room(report);
    room.setTls(testing_support::testServerContext());
    server::RoomAccess access;
    access.password.emplace("s3cret");
    room.setAccess(std::move(access));
    room.open(0);
    Window ann;
    ann.session().setBackoff(client::Backoff([] { return 0.1; }));
    ann.trust = true;
    ann.password = QStringLiteral("s3cret");
    ann.join(room.port(), QStringLiteral("Ann"), true);
    ASSERT_TRUE(ann.waitJoined());
    EXPECT_EQ(ann.passwordsAsked, 1);

    for (int i = 0; i < room.socket().ActiveConnections(); ++i)
        room.socket().Connections(i)->abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.joined(QStringLiteral("Ann")); }, kWaitMs));
    ann.password.reset(); // a box asking now would go unanswered
    ASSERT_TRUE(ann.waitJoined());
    EXPECT_EQ(ann.passwordsAsked, 1);
    EXPECT_EQ(ann.session().passwordQuestion(), nullptr);
    EXPECT_EQ(ann.notices, QStringList());
}

// The first use of a room whose record on the LAN gives another fingerprint
// than the room shows: the question says so, and nothing is trusted on 取消.
TEST_F(PrivateRoom, AFirstUseWarnsWhenTheAnnouncedFingerprintDiffers)
{
    testing_support::RecordingReport report;
    server::Room room(report);
    room.setTls(testing_support::testServerContext());
    room.open(0);
    const std::string announced = fingerprintOf(testing_support::otherIdentity());
    ASSERT_NE(announced, fingerprintOf(testing_support::testIdentity()));
    Window ann;
    discovery::FoundRoom listed;
    listed.name = "Host的聊天室";
    listed.address = "127.0.0.1";
    listed.port = room.port();
    listed.tls = true;
    listed.fingerprint = announced;
    ann.dialog().rooms().setAnnounced(listed);
    ann.trust = false;
    ann.join(room.port());
    ASSERT_TRUE(ann.waitRefused());
    ASSERT_EQ(ann.questions.size(), 1);
    EXPECT_TRUE(ann.questions.front().contains(QStringLiteral("注意：區域網路上公告的指紋是")))
        << ann.questions.front().toStdString();
    EXPECT_TRUE(ann.questions.front().contains(QString::fromStdString(announced)));
    EXPECT_FALSE(ui::PinStore().pin("127.0.0.1", room.port()).has_value());
}

TEST_F(PrivateRoom, TheQuestionTheBoxAndForgettingAPin)
{
    testing_support::RecordingReport report;
    server::Room room(report);
    room.setTls(net::TlsContext::server(testing_support::otherIdentity()));
    room.open(0);
    const std::string shown = fingerprintOf(testing_support::otherIdentity());
    const std::string pinned = fingerprintOf(testing_support::testIdentity());
    ui::PinStore pins;
    pins.remember("127.0.0.1", room.port(), pinned);

    Window ann;
    ann.join(room.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.notices.isEmpty(); }, kWaitMs));
    const QString box = ann.notices.front();
    EXPECT_TRUE(box.contains(QStringLiteral("聊天室 127.0.0.1:%1 的憑證和上次不同").arg(room.port())));
    EXPECT_TRUE(box.contains(QStringLiteral("信任的指紋：") + QString::fromStdString(pinned)));
    EXPECT_TRUE(box.contains(QStringLiteral("這次的指紋：") + QString::fromStdString(shown)));
    EXPECT_TRUE(box.contains(QStringLiteral("有人在中間攔截連線")));
    EXPECT_TRUE(box.contains(QStringLiteral("設定 → 已信任的聊天室…")));
    EXPECT_EQ(ann.notices.size(), 1) << "one box, not a second one for the failed attempt";
    ASSERT_TRUE(ann.waitRefused());

    // 已信任的聊天室…: the room with its fingerprint; 刪除 forgets it.
    ASSERT_TRUE(ann.form.settingsMenu()->actions().contains(ann.form.trustedRoomsAction()));
    ann.form.trustedRoomsAction()->trigger();
    auto *trusted = qobject_cast<ui::TrustedRoomsDialog *>(ann.session().trustedRoomsDialog());
    ASSERT_NE(trusted, nullptr);
    ASSERT_EQ(trusted->list()->count(), 1);
    EXPECT_EQ(trusted->list()->item(0)->text(), QStringLiteral("127.0.0.1:%1  ").arg(room.port()) +
                                                    QString::fromStdString(pinned));
    trusted->list()->setCurrentRow(0);
    QTest::mouseClick(trusted->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(trusted->list()->count(), 0);
    EXPECT_FALSE(pins.pin("127.0.0.1", room.port()));
    trusted->close();

    // Asked again, as the first time: the question names the room and the
    // fingerprint it shows, with 信任 and 取消. Forgotten, the room is one
    // typed by hand again: 加密連線 is ticked for it.
    EXPECT_TRUE(ann.dialog().SecureAction->isChecked()) << "ticked while it was pinned";
    ann.dialog().setSecure(true);
    ann.trust = true;
    QTest::mouseClick(ann.dialog().Button1, Qt::LeftButton);
    ASSERT_TRUE(ann.waitJoined());
    ASSERT_EQ(ann.questions.size(), 1);
    EXPECT_TRUE(ann.questions.front().startsWith(
        QStringLiteral("第一次連線到這個聊天室（127.0.0.1:%1）。它的指紋是\n").arg(room.port()) +
        QString::fromStdString(shown) + QStringLiteral("\n要信任嗎？")))
        << ann.questions.front().toStdString();
    EXPECT_EQ(pins.pin("127.0.0.1", room.port()), shown);
}

// The room hosted in the window: its fingerprint under the first line and in
// the participants' question, a password that keeps plain ones out and never
// the host, and the host's list marking who joined in the clear.
TEST_F(PrivateRoom, TheHostsRoomWithAPasswordAndMixedParticipants)
{
    const quint16 port = testing_support::freePort();
    Window host;
    host.host(port, QStringLiteral("s3cret"));
    ASSERT_TRUE(host.waitJoined(QStringLiteral("Host")));
    const std::string fingerprint = host.session().hostFingerprint();
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_EQ(host.transcript().value(1), QStringLiteral("指紋：") + QString::fromStdString(fingerprint));
    EXPECT_TRUE(host.form.securityLabel()->text().startsWith(QStringLiteral("已加密")));
    // The certificate is kept beside the settings, for the user alone.
    struct stat key {};
    ASSERT_EQ(::stat(QFile::encodeName(ui::hostKeyPath()).constData(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    // Plain: refused with the room's line.
    Window plain;
    plain.join(port, QStringLiteral("Old"));
    ASSERT_TRUE(plain.waitRefused());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !plain.notices.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(plain.notices.front().startsWith(QStringLiteral("本聊天室設有密碼")));
    EXPECT_TRUE(plain.dialog().SecureAction->isChecked()) << "the next try is with TLS";

    // With TLS and the password, after trusting the fingerprint the host shows.
    Window ann;
    ann.trust = true;
    ann.password = QStringLiteral("s3cret");
    ann.join(port, QStringLiteral("Ann"), true);
    ASSERT_TRUE(ann.waitJoined());
    ASSERT_EQ(ann.questions.size(), 1);
    EXPECT_TRUE(ann.questions.front().contains(QString::fromStdString(fingerprint)));
    EXPECT_EQ(ann.passwordsAsked, 1);
    EXPECT_TRUE(host.waitJoined(QStringLiteral("Ann")));
    // Nobody's list marks anyone: everyone is encrypted.
    for (int row = 0; row < host.form.ListBox1->count(); ++row)
        EXPECT_FALSE(host.form.ListBox1->isPlain(row));
}

// A room this machine hosts, with TLS: Ann, of ours, joins it encrypted (its
// fingerprint trusted already), and an older program's Old in the clear.
struct MixedRoom {
    // Opens the room and lets both in; false (with the failure told) when one
    // of them did not get in.
    bool open()
    {
        host.host(port);
        if (!host.waitJoined(QStringLiteral("Host")))
            return false;
        ui::PinStore().remember("127.0.0.1", port, host.session().hostFingerprint());
        ann.join(port, QStringLiteral("Ann"));
        if (!ann.waitJoined())
            return false;
        old.emplace(port);
        return old->join("Old") && ann.waitJoined(QStringLiteral("Old"));
    }

    const quint16 port = testing_support::freePort();
    Window host;
    Window ann;
    std::optional<testing_support::Participant> old;
};

TEST_F(PrivateRoom, PlainParticipantsAreMarkedAndCounted)
{
    MixedRoom room;
    ASSERT_TRUE(room.open());
    Window &host = room.host;
    Window &ann = room.ann;
    testing_support::Participant &old = *room.old;
    const QString one = QStringLiteral("此聊天室有 1 位未加密的參加者");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ann.transcript().contains(one); }, kWaitMs))
        << ann.transcript().join(u'|').toStdString();
    EXPECT_TRUE(ann.form.securityLabel()->text().endsWith(one));

    ASSERT_TRUE(host.waitJoined(QStringLiteral("Old")));
    const auto plainRows = [&] {
        QStringList rows;
        for (int row = 0; row < host.form.ListBox1->count(); ++row)
            if (host.form.ListBox1->isPlain(row))
                rows << host.form.ListBox1->itemText(row);
        return rows;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return plainRows() == QStringList{QStringLiteral("Old  來自:127.0.0.1")}; }, kWaitMs))
        << plainRows().join(u'|').toStdString();
    EXPECT_TRUE(host.form.securityLabel()->text().endsWith(one));

    old.send(testing_support::wire({"1003"}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ann.transcript().contains(QStringLiteral("此聊天室已沒有未加密的參加者")); },
        kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return plainRows().isEmpty(); }, kWaitMs));
}

// The pin store: mode 0600 whatever was there, written whole through a new
// file renamed over the old, lines that are no pin left out.
TEST(PinStore, PrivateFileReplacedWhole)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/sub/known-rooms");
    ui::PinStore pins(path);
    const std::string a = fingerprintOf(testing_support::testIdentity());
    const std::string b = fingerprintOf(testing_support::otherIdentity());
    pins.remember("192.168.1.20", 7878, a);
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // Widened by hand, with a line that is no pin: the next write narrows it
    // again, as a new file in its place.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("not a pin\n10.0.0.1:99999 " + QByteArray::fromStdString(a) + "\n");
    }
    pins.remember("10.0.0.2", 7878, b);
    struct stat second {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &second), 0);
    EXPECT_EQ(second.st_mode & 0777, 0600u);
    EXPECT_NE(second.st_ino, first.st_ino) << "rewritten in place, not replaced";
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".new")));
    EXPECT_EQ(pins.entries(), (std::vector<ui::PinStore::Entry>{{"192.168.1.20", 7878, a},
                                                                {"10.0.0.2", 7878, b}}));
    pins.remember("192.168.1.20", 7878, b);
    pins.forget("10.0.0.2", 7878);
    EXPECT_EQ(pins.entries(), (std::vector<ui::PinStore::Entry>{{"192.168.1.20", 7878, b}}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "192.168.1.20:7878 " + QByteArray::fromStdString(b) + "\n");
}

// On the wire, in the test's own network namespace: a raw socket on lo sees
// a plain participant's line as it was typed, and never a TLS participant's.
TEST_F(PrivateRoom, OnlyThePlainParticipantsLineIsSeenInClear)
{
    testing_support::PrivateNetwork network;
    if (!network.available())
        GTEST_SKIP() << network.why();
    const int capture = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (capture < 0)
        GTEST_SKIP() << "no raw socket: " << std::strerror(errno);
    sockaddr_ll lo{};
    lo.sll_family = AF_PACKET;
    lo.sll_protocol = htons(ETH_P_ALL);
    lo.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    ASSERT_EQ(::bind(capture, reinterpret_cast<sockaddr *>(&lo), sizeof lo), 0);
    std::string seen;
    const auto drain = [&] {
        char frame[65536];
        for (;;) {
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(capture, frame, sizeof frame, 0,
                                         reinterpret_cast<sockaddr *>(&from), &length);
            if (n <= 0)
                return;
            // Loopback shows each frame twice, going out and coming in.
            if (from.sll_pkttype != PACKET_OUTGOING)
                seen.append(frame, static_cast<std::size_t>(n));
        }
    };

    MixedRoom room;
    ASSERT_TRUE(room.open());
    Window &host = room.host;
    Window &ann = room.ann;
    testing_support::Participant &old = *room.old;

    ann.form.TALK->setText(QStringLiteral("secret-of-ann"));
    QTest::keyClick(ann.form.TALK, Qt::Key_Return);
    old.send(testing_support::wire({"1002", "Old", "words-of-old"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            drain();
            return ann.transcript().contains(QStringLiteral("Old說: words-of-old")) &&
                   host.transcript().contains(QStringLiteral("Ann說: secret-of-ann"));
        },
        kWaitMs));
    ASSERT_TRUE(old.waitForText("secret-of-ann"));
    drain();
    ::close(capture);
    // The plain one's line, and Ann's as the room relays it to the plain one.
    EXPECT_NE(seen.find("words-of-old"), std::string::npos);
    // Ann's own connection and the host's carry it only encrypted; the
    // plain participant's copy is the one place it goes in the clear.
    std::size_t clear = 0;
    for (std::size_t at = seen.find("secret-of-ann"); at != std::string::npos;
         at = seen.find("secret-of-ann", at + 1))
        ++clear;
    EXPECT_EQ(clear, 1u) << "only the copy relayed to the plain participant";
}

} // namespace
