// The participant's side of the chat: what ChatClient sends, how it applies what
// arrives, and what it shows when it cannot send or loses the server. Against a
// scripted server that writes and records exact bytes, and against the real
// server on 127.0.0.1.

#include "Backoff.h"
#include "ChatClient.h"
#include "ClientSession.h"
#include "ChatServer.h"
#include "ClientSocket.h"
#include "ListChanges.h"
#include "ModerationTexts.h"
#include "Protocol.h"
#include "Room.h"
#include "ServerSocket.h"
#include "Texts.h"
#include "Big5.h"
#include "TestSupport.h"
#include "TlsSupport.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <tuple>

namespace {

using big5::kFrom;
using big5::kHello;
using big5::kMing;
using big5::kSaid;
using testing_support::kWaitMs;
using testing_support::RecordingReport;
using testing_support::ScriptedServer;
using testing_support::settle;

const std::string kHost = big5::kHostSpeaker;

std::string item(const std::string &nickname) { return nickname + kFrom + "127.0.0.1"; }

// The window as plain data. `log` keeps the order of what the client did to it
// (and, through ViewReport, of the errors it reported).
class FakeView : public client::ClientView {
public:
    void appendLine(const std::string &text) override
    {
        lines.push_back(text);
        chat.push_back(text);
        log.push_back("line " + text);
    }
    void clearList() override
    {
        ++clearListCalls;
        list.clear();
        log.push_back("clearList");
    }
    void setList(const std::vector<std::string> &items) override
    {
        list = items;
        std::string shown = "list";
        for (const std::string &entry : items)
            shown += " [" + entry + "]";
        log.push_back(shown);
    }
    void appendNotice(const std::string &text) override
    {
        lines.push_back(text);
        notices.push_back(text);
        log.push_back("notice " + text);
    }
    void joined() override { ++joinedCalls; }
    void appendHistory(const std::string &countLine, const std::vector<std::string> &shown) override
    {
        history.push_back(countLine);
        history.insert(history.end(), shown.begin(), shown.end());
        log.push_back("history " + std::to_string(shown.size()));
    }
    void endDialog() override
    {
        ++endDialogCalls;
        log.push_back("endDialog");
    }
    void attemptFailed(const std::string &notice) override
    {
        failures.push_back(notice);
        log.push_back("attemptFailed " + notice);
    }
    void connectionLost() override { log.push_back("connectionLost"); }
    void removedByHost() override { log.push_back("removedByHost"); }

    // The transcript: chat lines and notices in the order shown.
    std::vector<std::string> lines;
    std::vector<std::string> chat;
    std::vector<std::string> notices;
    std::vector<std::string> list;
    std::vector<std::string> log;
    std::vector<std::string> failures;
    int clearListCalls = 0;
    int endDialogCalls = 0;
    int joinedCalls = 0;
    std::vector<std::string> history;
};

class ViewReport : public RecordingReport {
public:
    explicit ViewReport(FakeView &view) : m_view(view) {}
    void report(const std::string &text) override
    {
        RecordingReport::report(text);
        m_view.log.push_back("error " + text);
    }

private:
    FakeView &m_view;
};

// One participant's program without its window: the client session the
// window builds, and the input row as plain data.
class ClientRig {
public:
    explicit ClientRig(std::string nickname) : name(std::move(nickname))
    {
        session.setNickname(name);
    }
    ~ClientRig()
    {
        socket.Close();
        settle();
    }

    void open(quint16 port)
    {
        session.setNickname(name);
        socket.Address = "127.0.0.1";
        socket.Port = port;
        socket.Open();
    }
    // SAY as the window presses it: the host text or the nickname, and the box
    // emptied only when the line went out.
    void say(const std::string &text)
    {
        talk = text;
        if (client.say(host ? kHost : name, talk)) {
            talk.clear();
            ++clearLineCalls;
        }
    }

    std::string name;
    std::string talk;
    bool host = false;
    int clearLineCalls = 0;
    FakeView view;
    ViewReport report{view};
    client::ClientSession session{view, report};
    net::TClientSocket &socket = session.socket();
    client::ChatClient &client = session.client();
};

const std::string kAnnJoin = "1001\rAnn\r\x1b";

// A client that has connected to a scripted server and joined as Ann.
class ScriptedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.open(server.port());
        ASSERT_TRUE(server.waitForBytes(kAnnJoin.size()));
        ASSERT_EQ(server.received(), kAnnJoin);
        ASSERT_TRUE(rig.socket.Connected());
    }

    ScriptedServer server;
    ClientRig rig{"Ann"};
};

TEST(ClientJoin, ConnectEndsTheDialogAndJoinsUnderTheNickname)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Ann", "1001\rAnn\r\x1b"},
        {kMing, "1001\r" + kMing + "\r\x1b"},
    };
    for (const auto &[nickname, join] : cases) {
        SCOPED_TRACE(testing_support::hex(nickname));
        ScriptedServer server;
        ClientRig rig(nickname);
        rig.open(server.port());
        ASSERT_TRUE(server.waitForBytes(join.size()));
        EXPECT_EQ(testing_support::hex(server.received()), testing_support::hex(join));
        EXPECT_EQ(rig.view.endDialogCalls, 1);
        EXPECT_EQ(rig.view.log, std::vector<std::string>{"endDialog"});
        EXPECT_TRUE(rig.report.errors.empty());
    }
}

TEST_F(ScriptedTest, SayIsSentUnderTheNicknameOfEachPressOrTheHostText)
{
    struct Press {
        bool host;
        std::string nickname;
        std::string line;
        std::string wire;
    };
    const Press presses[] = {
        {false, "Ann", "hi", "1002\rAnn\rhi\r\x1b"},
        // The speaker is the nickname of each press, not kept from the join.
        {false, "Bob", kHello, "1002\rBob\r" + kHello + "\r\x1b"},
        {true, "Bob", "hello", "1002\r" + kHost + "\rhello\r\x1b"},
        {false, kMing, "x", "1002\r" + kMing + "\rx\r\x1b"},
    };
    std::string expected = kAnnJoin;
    int pressed = 0;
    for (const Press &press : presses) {
        SCOPED_TRACE(testing_support::hex(press.wire));
        rig.host = press.host;
        rig.name = press.nickname;
        rig.say(press.line);
        ++pressed;
        expected += press.wire;
        ASSERT_TRUE(server.waitForBytes(expected.size()));
        EXPECT_EQ(testing_support::hex(server.received()), testing_support::hex(expected));
        EXPECT_EQ(rig.talk, "");
        EXPECT_EQ(rig.clearLineCalls, pressed);
    }
    // The transcript shows only what the server sends back.
    EXPECT_TRUE(rig.view.lines.empty());
}

// A blank line is nothing to say: nothing goes out, the box keeps what it holds,
// and no notice is shown, connected or not.
TEST_F(ScriptedTest, BlankLineSendsNothingAndStaysInItsBox)
{
    const std::string blanks[] = {"", " ", "    ", "\t", " \t\n\x01 "};
    for (const std::string &blank : blanks) {
        SCOPED_TRACE(testing_support::hex(blank));
        for (const bool host : {false, true}) {
            rig.host = host;
            rig.say(blank);
            EXPECT_EQ(rig.talk, blank);
        }
    }
    EXPECT_EQ(rig.clearLineCalls, 0);
    EXPECT_TRUE(rig.view.lines.empty());

    // Only the next real line reaches the server: anything sent before would
    // arrive ahead of it. Blanks around a real line are its own.
    rig.host = false;
    rig.say(" x ");
    const std::string expected = kAnnJoin + "1002\rAnn\r x \r\x1b";
    ASSERT_TRUE(server.waitForBytes(expected.size()));
    EXPECT_EQ(testing_support::hex(server.received()), testing_support::hex(expected));
    EXPECT_EQ(rig.clearLineCalls, 1);

    rig.socket.Close();
    settle();
    rig.say(" ");
    EXPECT_TRUE(rig.view.lines.empty());
    EXPECT_EQ(rig.talk, " ");
}

TEST_F(ScriptedTest, LeaveIsOnTheWireBeforeTheConnectionCanBeCut)
{
    rig.client.leave();
    // Cut at once, discarding whatever the socket still holds, as the end of the
    // program would: the leave must already be out.
    rig.socket.Socket()->abort();
    const std::string expected = kAnnJoin + "1003\r\x1b";
    ASSERT_TRUE(server.waitForBytes(expected.size()));
    EXPECT_EQ(testing_support::hex(server.received()), testing_support::hex(expected));
}

// Leaving for another room: the leave goes out, then the connection closes
// from our side; the list empties, and that is no lost connection: no notice,
// and a line typed now is one not sent yet.
TEST_F(ScriptedTest, LeavingTheRoomSendsTheLeaveAndIsNoLoss)
{
    server.write("6001\r\"" + item("Ann") + "\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.list.size() == 1; }, kWaitMs));
    rig.client.leaveRoom();
    EXPECT_FALSE(rig.socket.Active());
    EXPECT_TRUE(rig.view.list.empty());
    const std::string expected = kAnnJoin + "1003\r\x1b";
    ASSERT_TRUE(server.waitForBytes(expected.size()));
    EXPECT_EQ(testing_support::hex(server.received()), testing_support::hex(expected));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.peer()->state() != QAbstractSocket::ConnectedState; }, kWaitMs));
    settle();
    rig.say("later");
    EXPECT_EQ(rig.view.notices, std::vector<std::string>{std::string(big5::kNotSent)});
    EXPECT_EQ(rig.talk, "later");
}

// Try n waits a random time up to min(60 s, 1 s · 2^n); a connection that
// stayed up 30 s starts the count again, a shorter one does not.
TEST(Backoff, EachTryWaitsUpToItsCeilingAndASteadyConnectionResetsTheCount)
{
    using std::chrono::milliseconds;
    const std::pair<int, milliseconds> ceilings[] = {
        {0, milliseconds(1000)},  {1, milliseconds(2000)},  {2, milliseconds(4000)},
        {5, milliseconds(32000)}, {6, milliseconds(60000)}, {7, milliseconds(60000)},
        {40, milliseconds(60000)},
    };
    for (const auto &[attempt, most] : ceilings)
        EXPECT_EQ(client::Backoff::ceiling(attempt), most) << "try " << attempt;
    // The first window widens with the room lost: 20 ms a participant, from
    // a second, to at most half the cap.
    const std::tuple<int, std::size_t, milliseconds> crowds[] = {
        {0, 5, milliseconds(1000)},      {0, 1000, milliseconds(20000)},
        {1, 1000, milliseconds(40000)},  {3, 1000, milliseconds(60000)},
        {0, 1000000, milliseconds(30000)},
    };
    for (const auto &[attempt, crowd, most] : crowds)
        EXPECT_EQ(client::Backoff::ceiling(attempt, crowd), most) << attempt << ", " << crowd;

    // Full jitter: the draw scales the ceiling, from nothing to all of it.
    double draw = 0.0;
    client::Backoff backoff([&] { return draw; });
    EXPECT_EQ(backoff.next(), milliseconds(0));
    draw = 0.5;
    EXPECT_EQ(backoff.next(), milliseconds(1000));
    draw = 0.999;
    EXPECT_EQ(backoff.next(), milliseconds(3996));
    EXPECT_EQ(backoff.attempts(), 3);

    const auto start = client::Backoff::Clock::time_point{};
    backoff.connected(start);
    backoff.lost(start + std::chrono::seconds(29));
    EXPECT_EQ(backoff.attempts(), 3);
    backoff.connected(start + std::chrono::seconds(40));
    backoff.lost(start + std::chrono::seconds(70));
    EXPECT_EQ(backoff.attempts(), 0);
    // A real draw stays within the ceiling.
    client::Backoff random;
    for (int i = 0; i < 8; ++i) {
        const milliseconds wait = random.next();
        EXPECT_GE(wait.count(), 0);
        EXPECT_LE(wait, client::Backoff::ceiling(i));
    }
}

// Inside TLS every line is numbered, and a program of ours that comes back to
// the room asks for what followed the last number it had: each line said
// while it was away is shown once, apart, and nothing it had comes again;
// where the room no longer keeps some, it says how many.
TEST(Resume, LinesSaidWhileAwayComeBackExactlyOnceOverTls)
{
    struct Case {
        int kept;
        int saidAway;
        std::vector<std::string> shown; // the lines of while away
        long long lost;
    };
    const Case cases[] = {
        {50, 2, {"c1", "c2"}, 0},
        {50, 0, {}, 0},
        {3, 5, {"c3", "c4", "c5"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("keeps " + std::to_string(c.kept) + ", " + std::to_string(c.saidAway) +
                     " said away");
        RecordingReport report;
        server::Room room(report);
        room.setTls(testing_support::testServerContext());
        room.chat().history().setCapacity(c.kept);
        room.open(0);
        testing_support::Participant bob(room.port());
        ASSERT_TRUE(bob.join("Bob"));
        ClientRig ann("Ann");
        ann.socket.Secure = true;
        ann.socket.Pin = net::fingerprintOf(testing_support::testIdentity().certificatePem);
        ann.open(room.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return ann.view.list.size() == 2; }, kWaitMs));
        for (const char *text : {"a", "b"})
            bob.send(protocol::sayMessage("Bob", text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ann.view.chat.size() == 2; }, kWaitMs));

        // The room drops her connection (a fault, not a leave), and goes on.
        for (int i = 0; i < room.socket().ActiveConnections(); ++i)
            if (room.socket().Connections(i)->secure())
                room.socket().Connections(i)->abort();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.socket.Active(); }, kWaitMs));
        for (int i = 1; i <= c.saidAway; ++i)
            bob.send(protocol::sayMessage("Bob", "c" + std::to_string(i)));
        const std::string lastAway = "Bob" + kSaid + "c" + std::to_string(c.saidAway);
        if (c.saidAway > 0) {
            ASSERT_TRUE(bob.waitForText(lastAway));
        }

        // Back in the same room.
        ann.client.setTakeHistory(false);
        ann.open(room.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return ann.view.list.size() == 2; }, kWaitMs));
        bob.send(protocol::sayMessage("Bob", "now"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !ann.view.chat.empty() && ann.view.chat.back() == "Bob" + kSaid + "now"; },
            kWaitMs));
        EXPECT_EQ(ann.view.chat, (std::vector<std::string>{"Bob" + kSaid + "a", "Bob" + kSaid + "b",
                                                           "Bob" + kSaid + "now"}));
        std::vector<std::string> expected;
        if (!c.shown.empty() || c.lost > 0) {
            expected.push_back(protocol::missedCountText(static_cast<long long>(c.shown.size()), c.lost));
            for (const std::string &line : c.shown)
                expected.push_back("Bob" + kSaid + line);
        }
        // Each with its time in front, "[HH:MM] ".
        std::vector<std::string> history = ann.view.history;
        for (std::size_t i = 1; i < history.size(); ++i)
            history[i] = history[i].substr(8);
        EXPECT_EQ(history, expected);
        EXPECT_TRUE(report.errors.empty());
    }
}

TEST(ClientNotConnected, LineStaysInItsBoxAndNothingIsSent)
{
    ScriptedServer server;
    ClientRig rig("Ann");
    rig.say("before"); // no socket at all
    rig.client.leave();
    rig.open(server.port());
    rig.say("pending"); // the attempt is still under way
    rig.client.leave();
    EXPECT_EQ(rig.view.lines,
              (std::vector<std::string>{std::string(big5::kNotSent), std::string(big5::kNotSent)}));
    EXPECT_EQ(rig.talk, "pending");
    EXPECT_EQ(rig.clearLineCalls, 0);

    // Once connected, the join and this press are all the server ever hears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.socket.Connected(); }, kWaitMs));
    rig.say("now");
    const std::string expected = kAnnJoin + "1002\rAnn\rnow\r\x1b";
    ASSERT_TRUE(server.waitForBytes(expected.size()));
    EXPECT_EQ(server.received(), expected);
}

TEST_F(ScriptedTest, ServerClosingItsEndShowsTheConnectionLost)
{
    const std::string ann = item("Ann");
    server.write("6001\r\"" + ann + "\"\r\x1b"
                 "6002\rbye\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.lines.size() == 1; }, kWaitMs));
    rig.view.log.clear();
    server.peer()->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.socket.Active(); }, kWaitMs));
    settle();
    EXPECT_EQ(rig.view.lines,
              (std::vector<std::string>{"bye", std::string(big5::kConnectionLost)}));
    // Nobody listed can be reached any more; then the window may offer a reconnect.
    EXPECT_TRUE(rig.view.list.empty());
    EXPECT_EQ(rig.view.log,
              (std::vector<std::string>{"notice " + big5::kConnectionLost, "clearList",
                                        "connectionLost"}));

    // A line typed now says that the connection was lost, not that it never was.
    rig.say("late");
    EXPECT_EQ(rig.view.lines.back(), big5::kLostNotSent);
    EXPECT_EQ(rig.talk, "late");
    EXPECT_TRUE(rig.report.errors.empty());
    EXPECT_TRUE(rig.view.failures.empty());
}

// A server that refuses the join because another participant holds the
// nickname says so in a line, then closes: the connection is lost as always,
// and the view is told of a failed attempt with the server's words, so that
// the dialog comes back saying why. The same line after the join was listed is
// only a line.
TEST(ClientJoin, ANicknameHeldElsewhereIsToldAsAFailedAttempt)
{
    const std::string taken = protocol::nicknameTakenText("Ann");
    const std::string listed = "6001\r\"" + item("Ann") + "\"\r\x1b";
    const struct {
        const char *what;
        std::string before;
        bool refused;
    } cases[] = {{"before the join is listed", "", true},
                 {"after the join is listed", listed, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server;
        ClientRig rig{"Ann"};
        rig.open(server.port());
        ASSERT_TRUE(server.waitForBytes(kAnnJoin.size()));
        server.write(QByteArray::fromStdString(c.before + "6002\r" + taken + "\r\x1b"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !rig.view.lines.empty() && rig.view.lines.back() == taken; }, kWaitMs));
        server.peer()->disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.socket.Active(); }, kWaitMs));
        settle();
        EXPECT_EQ(rig.view.log.back(), c.refused ? "attemptFailed " + taken : "connectionLost");
        EXPECT_EQ(rig.view.failures, c.refused ? std::vector{taken} : std::vector<std::string>{});
        EXPECT_TRUE(rig.report.errors.empty());
    }
}

// What the view is told of an attempt that fails: the box text, with the reason
// under "無法連線到SERVER端".
TEST(ClientAttempt, AFailedAttemptTellsTheViewWhy)
{
    testing_support::FullListener silent;
    const quint16 refused = testing_support::freePort();
    struct Case {
        std::string address;
        quint16 port;
        std::string reason;
    };
    const Case cases[] = {
        {"", refused, big5::kNoAddress},
        {"localhost", refused, big5::kBadAddress},
        {"127.0.0.1", refused, big5::kRefused},
        {"127.0.0.1", silent.port(), big5::kTimedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("address '" + c.address + "' port " + std::to_string(c.port));
        ClientRig rig("Ann");
        rig.socket.setConnectTimeout(200);
        rig.socket.Address = c.address;
        rig.socket.Port = c.port;
        rig.socket.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.view.failures.empty(); }, kWaitMs));
        EXPECT_EQ(rig.view.failures,
                  std::vector<std::string>{big5::kCannotConnect + "\n" + c.reason});
        EXPECT_FALSE(rig.socket.Active());
        // Not a lost connection: nothing else is shown, and a line typed says
        // that it was never made.
        EXPECT_EQ(rig.view.lines, std::vector<std::string>{});
        rig.say("x");
        EXPECT_EQ(rig.view.lines, std::vector<std::string>{big5::kNotSent});
        EXPECT_TRUE(rig.report.errors.empty());
    }
}

// Every error of the client's socket is the client's own: its code is cleared
// (no error box), and only a failed attempt is told to the view as one.
TEST(ClientAttempt, TheClientClearsEveryErrorOfItsSocket)
{
    struct Case {
        net::ErrorEvent event;
        int code;
        bool attempt;
    };
    const Case cases[] = {
        {net::ErrorEvent::Lookup, net::kEmptyAddress, true},
        {net::ErrorEvent::Connect, ECONNREFUSED, true},
        {net::ErrorEvent::Send, EPIPE, false},
        {net::ErrorEvent::Receive, ECONNRESET, false},
        {net::ErrorEvent::General, EMSGSIZE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ClientRig rig("Ann");
        int code = c.code;
        rig.client.ClientSocket1Error(nullptr, c.event, code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(rig.view.failures.size(), c.attempt ? 1u : 0u);
        EXPECT_TRUE(rig.report.errors.empty());
    }
}

TEST(ClientAttempt, EveryErrorCodeHasAReason)
{
    const std::pair<int, std::string> cases[] = {
        {net::kEmptyAddress, big5::kNoAddress},
        {EINVAL, big5::kBadAddress},
        {ECONNREFUSED, big5::kRefused},
        {EHOSTUNREACH, big5::kUnreachable},
        {ENETUNREACH, big5::kUnreachable},
        {ETIMEDOUT, big5::kTimedOut},
        {EACCES, big5::kNotPermitted},
        {EIO, big5::kFailedWithCode + std::to_string(EIO)},
    };
    for (const auto &[code, reason] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(testing_support::hex(client::connectFailureReason(code)),
                  testing_support::hex(reason));
        EXPECT_EQ(testing_support::hex(client::connectFailureNotice(code)),
                  testing_support::hex(big5::kCannotConnect + "\n" + reason));
    }
}

TEST(ClientRead, ReceivedMessagesAreAppliedInOrder)
{
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> log; // before the end marker
    };
    const std::string ann = item("Ann");
    const std::string bob = item("Bob");
    const std::string listText = "\"" + ann + "\"\n\"" + bob + "\"";
    const Case cases[] = {
        {"several messages in one write",
         {"6001\r" + listText + "\r\x1b" + "6002\rAnn" + kSaid +
          "hi\r\x1b"
          "6002\rsecond\r\x1b"},
         {"clearList", "list [" + ann + "] [" + bob + "]", "line Ann" + kSaid + "hi",
          "line second"}},
        {"an empty list message empties the list without an error",
         {"6001\r\"" + ann + "\"\r\x1b", "6001\r\x1b"},
         {"clearList", "list [" + ann + "]", "clearList", "list"}},
        {"unknown codes are skipped",
         {"7000\rzzz\r\x1b"
          "1001\rAnn\r\x1b"
          "1002\rAnn\rhi\r\x1b"
          "6003\r\x1b"
          "6002\rok\r\x1b"},
         {"line ok"}},
        {"a code that is not a number spoils only its own message",
         {"6002\ra\r\x1b"
          "60x2\rbad\r\x1b"
          "6002\rb\r\x1b"},
         {"line a", "error '60x2' is not a valid integer value", "line b"}},
        {"a chat line with control bytes is still one line",
         {"6002\rAnn" + kSaid + "ok\n" + kHost + kSaid + "bye\tnow\x01\r\x1b"},
         {"line Ann" + kSaid + "ok " + kHost + kSaid + "bye now"}},
        {"a chat line without its field spoils only itself",
         {"6002\ra\r\x1b"
          "6002\r\x1b"
          "6002\rb\r\x1b"},
         {"line a", "error List index out of bounds (1)", "line b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ClientRig rig("Ann");
        rig.open(server.port());
        ASSERT_TRUE(server.waitForBytes(kAnnJoin.size()));
        rig.view.log.clear();
        for (const std::string &chunk : c.chunks)
            server.write(chunk);
        // Everything before the marker has been handled once the marker shows.
        server.write("6002\rEND\r\x1b");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !rig.view.lines.empty() && rig.view.lines.back() == "END"; }, kWaitMs));
        std::vector<std::string> expected = c.log;
        expected.push_back("line END");
        EXPECT_EQ(rig.view.log, expected);
    }
}

TEST(ListChanges, CountsEachItemSoDuplicatesComeAndGoOneByOne)
{
    struct Case {
        const char *what;
        std::vector<std::string> before, after, arrived, departed;
    };
    const Case cases[] = {
        {"nothing changed", {"a", "b"}, {"a", "b"}, {}, {}},
        {"order alone is no change", {"a", "b"}, {"b", "a"}, {}, {}},
        {"one came", {"a"}, {"a", "b"}, {"b"}, {}},
        {"one went", {"a", "b", "c"}, {"a", "c"}, {}, {"b"}},
        {"one went and one came", {"a", "b"}, {"a", "c"}, {"c"}, {"b"}},
        {"from nobody", {}, {"a", "b"}, {"a", "b"}, {}},
        {"to nobody", {"a", "b"}, {}, {}, {"a", "b"}},
        {"a second of the same", {"a", "b"}, {"a", "b", "a"}, {"a"}, {}},
        {"one of two alike went", {"a", "a", "b"}, {"a", "b"}, {}, {"a"}},
        {"both of two alike went", {"a", "b", "a"}, {"b"}, {}, {"a", "a"}},
        {"three alike became one", {"a", "a", "a"}, {"a"}, {}, {"a", "a"}},
        {"arrivals in the new order, departures in the old",
         {"x", "a", "y"},
         {"c", "a", "b"},
         {"c", "b"},
         {"x", "y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const client::ListChanges changes = client::listChanges(c.before, c.after);
        EXPECT_EQ(changes.arrived, c.arrived);
        EXPECT_EQ(changes.departed, c.departed);
    }
}

// Who came and went, told from the difference between one online list and the
// next; items compare as nickname and address, each counted.
TEST_F(ScriptedTest, JoinAndLeaveNoticesComeFromListDifferences)
{
    const auto listOf = [](const std::vector<std::string> &items) {
        std::string out = "6001\r";
        for (std::size_t i = 0; i < items.size(); ++i)
            out += (i ? "\n\"" : "\"") + items[i] + "\"";
        return out + "\r\x1b";
    };
    const std::string other = "Cy" + kFrom + "10.0.0.2";
    const std::string broken = "Dee\n" + kHost + kSaid + "x" + kFrom + "127.0.0.1";
    struct Step {
        const char *what;
        std::string bytes;
        std::vector<std::string> notices;
    };
    const Step steps[] = {
        {"a list before Ann's join was handled", listOf({item("Bob")}), {}},
        {"the first list with Ann in it", listOf({item("Bob"), item("Ann")}), {}},
        {"two alike came", listOf({item("Bob"), item("Ann"), item("Cy"), item("Cy")}),
         {"Cy" + big5::kEntered, "Cy" + big5::kEntered}},
        {"one of them and Bob went", listOf({item("Ann"), item("Cy")}),
         {"Bob" + big5::kLeft, "Cy" + big5::kLeft}},
        {"the same nickname from another address", listOf({item("Ann"), item("Cy"), other}),
         {"Cy" + big5::kEntered}},
        {"an empty list (never true while Ann is in the room) tells nothing", "6001\r\x1b", {}},
        {"one Cy went and Bob came back", listOf({item("Bob"), item("Ann"), other}),
         {"Cy" + big5::kLeft, "Bob" + big5::kEntered}},
        {"a nickname with a line break is told on one line", listOf({item("Ann"), broken}),
         {"Bob" + big5::kLeft, "Cy" + big5::kLeft, "Dee " + kHost + kSaid + "x" + big5::kEntered}},
        {"a nickname in Big5", listOf({item("Ann"), broken, item(kMing)}),
         {kMing + big5::kEntered}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        rig.view.notices.clear();
        server.write(step.bytes + "6002\rEND\r\x1b");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !rig.view.chat.empty() && rig.view.chat.back() == "END"; }, kWaitMs));
        rig.view.chat.clear();
        EXPECT_EQ(rig.view.notices, step.notices);
    }
    EXPECT_TRUE(rig.report.errors.empty());
}

// After a reconnect the first list again says who is there, not who came; so
// does a lost connection's end say nothing of who went.
TEST_F(ScriptedTest, NoNoticesForTheFirstListAfterAReconnect)
{
    server.write("6001\r\"" + item("Bob") + "\"\n\"" + item("Ann") + "\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.list.size() == 2; }, kWaitMs));
    server.peer()->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.socket.Active(); }, kWaitMs));
    settle();

    ScriptedServer again;
    rig.open(again.port());
    ASSERT_TRUE(again.waitForBytes(kAnnJoin.size()));
    again.write("6001\r\"" + item("Ann") + "\"\n\"" + item("Cy") + "\"\r\x1b");
    again.write("6001\r\"" + item("Ann") + "\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.list.size() == 1; }, kWaitMs));
    EXPECT_EQ(rig.view.notices,
              (std::vector<std::string>{std::string(big5::kConnectionLost), "Cy" + big5::kLeft}));
}

// The join is listed under the nickname as the server records it, with the
// blanks after it trimmed: that list, too, is the first.
TEST(ClientJoin, TheFirstListIsTheOneWithTheJoinAsTheServerRecordsIt)
{
    ScriptedServer server;
    ClientRig rig("Ann  ");
    rig.open(server.port());
    ASSERT_TRUE(server.waitForBytes(std::string("1001\rAnn  \r\x1b").size()));
    // A list from before the join was handled: not in the room yet.
    server.write("6001\r\"" + item("Cy") + "\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.list.size() == 1; }, kWaitMs));
    EXPECT_EQ(rig.view.joinedCalls, 0);
    server.write("6001\r\"" + item("Ann") + "\"\r\x1b");
    server.write("6001\r\"" + item("Ann") + "\"\n\"" + item("Bob") + "\"\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.list.size() == 2; }, kWaitMs));
    EXPECT_EQ(rig.view.notices, std::vector<std::string>{"Bob" + big5::kEntered});
    // In the room once, from the first list that shows the join.
    EXPECT_EQ(rig.view.joinedCalls, 1);
}

// The lines of before the join: the count line right after the first list
// with this join, then as many lines as it counts, shown apart; anything else
// (a count line elsewhere, lines beyond the count) is an ordinary line.
TEST_F(ScriptedTest, TheLinesOfBeforeTheJoinAreShownApart)
{
    const std::string count = protocol::historyCountText(2);
    server.write("6002\r" + count + "\r\x1b"); // before the join is listed
    server.write("6001\r\"" + item("Ann") + "\"\r\x1b");
    server.write("6002\r" + count + "\r\x1b" "6002\r[10:31] Bob" + kSaid + "a\r\x1b");
    server.write("6002\r[10:32] Bob" + kSaid + "b\r\x1b" "6002\rnow\r\x1b");
    server.write("6002\r" + count + "\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view.chat.size() == 3; }, kWaitMs));
    EXPECT_EQ(rig.view.history, (std::vector<std::string>{count, "[10:31] Bob" + kSaid + "a",
                                                          "[10:32] Bob" + kSaid + "b"}));
    EXPECT_EQ(rig.view.chat, (std::vector<std::string>{count, "now", count}));
    EXPECT_TRUE(rig.report.errors.empty());
}

TEST_F(ScriptedTest, MessagesCutAnywhereAreReassembled)
{
    const std::string ann = item("Ann");
    const std::string ming = item(kMing);
    const std::string bytes = "6001\r\"" + ann + "\"\n\"" + ming + "\"\r\x1b" + "6002\r" + kMing +
                              kSaid + kHello + "\r\x1b";
    // One byte per read: each must have arrived (and be held) before the next.
    std::size_t since = 0; // bytes after the last ESC
    for (const char byte : bytes) {
        server.write(std::string_view(&byte, 1));
        since = byte == '\x1b' ? 0 : since + 1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rig.socket.Socket()->receiveBuffer().pending() == since; }, kWaitMs))
            << "after " << testing_support::hex(std::string_view(&byte, 1));
    }
    EXPECT_EQ(rig.view.log, (std::vector<std::string>{"endDialog", "clearList",
                                                      "list [" + ann + "] [" + ming + "]",
                                                      "line " + kMing + kSaid + kHello}));
    EXPECT_TRUE(rig.report.errors.empty());
}

TEST_F(ScriptedTest, AServerThatNeverEndsAMessageIsCut)
{
    std::vector<net::ErrorEvent> kinds;
    rig.socket.OnError = [&](net::TClientSocket *, net::Connection *, net::ErrorEvent kind, int &) {
        kinds.push_back(kind);
    };
    server.write("6002\rfirst\r\x1b");
    server.write(std::string(net::TClientSocket::kReceiveLimit + 1, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.socket.Active(); }, kWaitMs));
    settle();
    EXPECT_EQ(kinds, std::vector<net::ErrorEvent>{net::ErrorEvent::Receive});
    ASSERT_EQ(rig.report.errors.size(), 1u);
    EXPECT_TRUE(rig.report.errors[0].starts_with("Windows socket error: ")) << rig.report.errors[0];
    EXPECT_TRUE(rig.report.errors[0].ends_with("(" + std::to_string(EMSGSIZE) + "), on API 'recv'"))
        << rig.report.errors[0];
    EXPECT_EQ(rig.view.lines,
              (std::vector<std::string>{"first", std::string(big5::kConnectionLost)}));
}

// The real server with a few participants on 127.0.0.1.
class RealServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        room.open(0);
        ASSERT_TRUE(room.isOpen());
    }
    void TearDown() override
    {
        clients.clear();
        socket.Close();
        settle();
        EXPECT_TRUE(serverReport.errors.empty());
    }

    // Connects a participant and waits until it sees itself listed.
    ClientRig &join(const std::string &nickname,
                    const std::function<void(ClientRig &)> &prepare = {})
    {
        clients.push_back(std::make_unique<ClientRig>(nickname));
        ClientRig &rig = *clients.back();
        if (prepare)
            prepare(rig);
        rig.open(socket.listeningPort());
        const bool listed = QTest::qWaitFor(
            [&] { return !rig.view.list.empty() && rig.view.list.back() == item(nickname); },
            kWaitMs);
        EXPECT_TRUE(listed) << "never listed: " << testing_support::hex(nickname);
        return rig;
    }
    bool everyoneSees(const std::vector<std::string> &list)
    {
        return QTest::qWaitFor(
            [&] {
                for (const auto &rig : clients)
                    if (rig->view.list != list)
                        return false;
                return true;
            },
            kWaitMs);
    }
    bool everyoneShows(const std::vector<std::string> &lines)
    {
        return QTest::qWaitFor(
            [&] {
                for (const auto &rig : clients)
                    if (rig->view.chat != lines)
                        return false;
                return true;
            },
            kWaitMs);
    }

    RecordingReport serverReport;
    server::Room room{serverReport};
    net::TServerSocket &socket = room.socket();
    server::ChatServer &chat = room.chat();
    std::vector<std::unique_ptr<ClientRig>> clients;
};

TEST_F(RealServerTest, AClientWhoseServerWentAwayJoinsAgainAndChats)
{
    ClientRig &ann = join("Ann");
    ann.say("first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ann.view.lines.size() == 1; }, kWaitMs));

    // The server goes away and comes back on the same port.
    const quint16 port = socket.listeningPort();
    socket.Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.socket.Active(); }, kWaitMs));
    EXPECT_TRUE(ann.view.list.empty());
    socket.Port = port;
    socket.Open();
    ASSERT_TRUE(socket.Active());

    // A rejoin of the same room: the lines of before are not shown again.
    ann.client.setTakeHistory(false);
    ann.open(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ann.view.list == std::vector{item("Ann")}; },
                                kWaitMs));
    ann.say("again");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ann.view.lines.size() == 3; }, kWaitMs));
    // The transcript is kept across the reconnect.
    EXPECT_EQ(ann.view.lines, (std::vector<std::string>{"Ann" + kSaid + "first",
                                                        big5::kConnectionLost,
                                                        "Ann" + kSaid + "again"}));
    EXPECT_TRUE(ann.view.history.empty());
    EXPECT_TRUE(ann.view.failures.empty());
}

TEST_F(RealServerTest, EveryParticipantAppearsInEveryList)
{
    join("Ann");
    join("Bob");
    join(kMing);
    EXPECT_TRUE(everyoneSees({item("Ann"), item("Bob"), item(kMing)}));
    // Each was told of those who came after it, and of nobody before.
    const std::vector<std::string> told[] = {
        {"Bob" + big5::kEntered, kMing + big5::kEntered}, {kMing + big5::kEntered}, {}};
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->view.notices, told[i]) << clients[i]->name;
    for (const auto &rig : clients) {
        EXPECT_TRUE(rig->view.chat.empty());
        EXPECT_TRUE(rig->report.errors.empty());
    }
}

TEST_F(RealServerTest, LinesReachEveryoneIncludingTheSender)
{
    ClientRig &ann = join("Ann");
    join("Bob");
    ClientRig &ming = join(kMing);
    ann.say("hi");
    EXPECT_EQ(ann.talk, "");
    EXPECT_TRUE(everyoneShows({"Ann" + kSaid + "hi"}));
    ming.say(kHello);
    EXPECT_TRUE(everyoneShows({"Ann" + kSaid + "hi", kMing + kSaid + kHello}));
}

TEST_F(RealServerTest, LeaveTakesTheLeaverOffTheOthersLists)
{
    join("Ann");
    ClientRig &bob = join("Bob");
    join(kMing);
    ASSERT_TRUE(everyoneSees({item("Ann"), item("Bob"), item(kMing)}));
    bob.client.leave();
    // The program ends right after closing its window.
    clients.erase(clients.begin() + 1);
    EXPECT_TRUE(everyoneSees({item("Ann"), item(kMing)}));
    for (const auto &rig : clients)
        EXPECT_EQ(rig->view.notices.back(), "Bob" + big5::kLeft) << rig->name;
}

TEST_F(RealServerTest, HostLinesCarryTheHostTextOnlyFromTheHostsConnection)
{
    ClientRig &host = join("Sam", [&](ClientRig &rig) {
        // As the window does: the server learns its own client's connection
        // before the join goes out.
        rig.socket.OnConnect = [&](net::TClientSocket *, net::Connection *connection) {
            chat.setHostPeer(connection->localAddress(), connection->localPort());
            rig.client.ClientSocket1Connect(connection, rig.name);
        };
        rig.host = true;
    });
    ClientRig &ann = join("Ann");
    ASSERT_TRUE(everyoneSees({item("Sam"), item("Ann")}));

    host.say("hello");
    ASSERT_TRUE(everyoneShows({kHost + kSaid + "hello"}));
    // The same text from anyone else is relayed under the joined name.
    ann.host = true;
    ann.say("fake");
    EXPECT_TRUE(everyoneShows({kHost + kSaid + "hello", "Ann" + kSaid + "fake"}));
}

TEST_F(RealServerTest, RelayedLineUsesTheJoinedNameWhateverTheBoxSaysNow)
{
    ClientRig &ann = join("Ann");
    join("Bob");
    ann.name = "Zed"; // sent as the speaker, but the server knows Ann
    ann.say("hi");
    EXPECT_TRUE(everyoneShows({"Ann" + kSaid + "hi"}));
}

// --- Keeping order -------------------------------------------------------------
//
// The orders of the host's window and of lanchat-server's control socket, as
// the room carries them out: Ann (at 127.0.0.1) is the one ordered, as an old
// program speaking raw bytes or as this program's client; Bob (at 127.0.0.2,
// another machine) looks on.

std::string hostLine(const std::string &text) { return protocol::composeChatLine(kHost, text); }

std::vector<std::string> nicknames(const std::vector<std::string> &items)
{
    std::vector<std::string> names;
    for (const std::string &entry : items)
        names.emplace_back(protocol::nicknameOf(entry));
    return names;
}

class OrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One room for every case: a newcomer is not to be handed the lines
        // of the cases before it.
        chat.history().setCapacity(0);
        room.open(0);
        ASSERT_TRUE(room.isOpen());
    }
    void TearDown() override
    {
        room.socket().Close();
        settle();
        EXPECT_EQ(report.errors, std::vector<std::string>{});
    }
    quint16 port() { return room.port(); }
    std::uint64_t idOf(const std::string &nickname, const std::string &address)
    {
        return chat.participantAt(nickname, address).value_or(0);
    }
    // Waits until the server has read everything connection `id` sent.
    bool readAll(std::uint64_t id)
    {
        return testing_support::waitUntil([&] {
            for (int i = 0; i < room.socket().ActiveConnections(); ++i)
                if (room.socket().Connections(i)->id() == id)
                    return !room.socket().Connections(i)->hasPendingInput();
            return false;
        });
    }

    RecordingReport report;
    server::Room room{report};
    server::ChatServer &chat = room.chat();
};

TEST_F(OrderTest, EachOrderReachesTheOneOrderedAndEveryoneElseAndTheList)
{
    using Outcome = server::ChatServer::Outcome;
    using Order = std::function<Outcome(server::ChatServer &, std::uint64_t)>;
    const std::chrono::seconds tenMinutes{600};
    struct Case {
        const char *name;
        Order order;
        // What Ann's end and Bob's get after the order (Ann says "hi" after
        // it, when she still can, and Bob then says "end").
        std::vector<std::string> ann;
        std::vector<std::string> bob;
        bool annClosed;
        std::vector<std::string> listAfter;
    };
    const Case cases[] = {
        {"kick",
         [](auto &c, auto id) { return c.kick(id, "spam"); },
         {hostLine(protocol::kickedText("Ann", "spam"))},
         {hostLine(protocol::kickedText("Ann", "spam")), "Bob" + kSaid + "end"},
         true,
         {"Bob"}},
        {"ban",
         [&](auto &c, auto id) { return c.ban(id, tenMinutes, ""); },
         {hostLine(protocol::bannedText("Ann", tenMinutes, ""))},
         {hostLine(protocol::bannedText("Ann", tenMinutes, "")), "Bob" + kSaid + "end"},
         true,
         {"Bob"}},
        {"mute",
         [](auto &c, auto id) { return c.mute(id); },
         {hostLine(std::string(protocol::kMutedYou)), "Bob" + kSaid + "end"},
         {hostLine(protocol::mutedText("Ann")), "Bob" + kSaid + "end"},
         false,
         {"Bob", "Ann"}},
        {"mute, then unmute",
         [](auto &c, auto id) {
             c.mute(id);
             return c.unmute(id);
         },
         {hostLine(std::string(protocol::kMutedYou)), hostLine(protocol::unmutedText("Ann")),
          "Ann" + kSaid + "hi", "Bob" + kSaid + "end"},
         {hostLine(protocol::mutedText("Ann")), hostLine(protocol::unmutedText("Ann")),
          "Ann" + kSaid + "hi", "Bob" + kSaid + "end"},
         false,
         {"Bob", "Ann"}},
    };
    for (const Case &c : cases) {
        for (const bool raw : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (raw ? ", an old raw peer" : ", our client"));
            testing_support::Participant bob(port(), QStringLiteral("127.0.0.2"));
            ASSERT_TRUE(bob.join("Bob"));
            std::unique_ptr<testing_support::Participant> rawAnn;
            std::unique_ptr<ClientRig> ourAnn;
            if (raw) {
                rawAnn = std::make_unique<testing_support::Participant>(port());
                ASSERT_TRUE(rawAnn->join("Ann"));
            } else {
                ourAnn = std::make_unique<ClientRig>("Ann");
                ourAnn->open(port());
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return ourAnn->view.list.size() == 2; }, kWaitMs));
            }
            ASSERT_TRUE(testing_support::waitUntil([&] { return bob.listed("Ann"); }));
            const auto annLines = [&]() -> const std::vector<std::string> & {
                return raw ? rawAnn->arrived().lines : ourAnn->view.chat;
            };
            const auto annClosed = [&] {
                return raw ? rawAnn->closed() : !ourAnn->socket.Connected();
            };
            const auto since = [](const std::vector<std::string> &lines, std::size_t from) {
                return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                                lines.end());
            };
            const std::size_t annBefore = annLines().size();
            const std::size_t bobBefore = bob.arrived().lines.size();
            const std::uint64_t annId = idOf("Ann", "127.0.0.1");

            EXPECT_EQ(c.order(chat, annId), Outcome::Done);
            if (c.annClosed) {
                EXPECT_TRUE(testing_support::waitUntil(annClosed));
            } else {
                // Told first; then what she says is read by the server before
                // Bob says anything.
                ASSERT_TRUE(
                    testing_support::waitUntil([&] { return annLines().size() > annBefore; }));
                if (raw)
                    rawAnn->send(protocol::sayMessage("Ann", "hi"));
                else
                    ourAnn->say("hi");
                const net::Connection *annsEnd = nullptr;
                for (int i = 0; i < room.socket().ActiveConnections(); ++i)
                    if (room.socket().Connections(i)->id() == annId)
                        annsEnd = room.socket().Connections(i);
                ASSERT_NE(annsEnd, nullptr);
                ASSERT_TRUE(
                    testing_support::waitUntil([&] { return !annsEnd->hasPendingInput(); }));
            }
            bob.send(protocol::sayMessage("Bob", "end"));
            const std::string end = "Bob" + kSaid + "end";
            ASSERT_TRUE(bob.waitForText(end));
            if (!c.annClosed) {
                ASSERT_TRUE(testing_support::waitUntil(
                    [&] { return !annLines().empty() && annLines().back() == end; }));
            }
            EXPECT_EQ(since(bob.arrived().lines, bobBefore), c.bob);
            EXPECT_EQ(since(annLines(), annBefore), c.ann);
            EXPECT_EQ(annClosed(), c.annClosed);
            ASSERT_TRUE(testing_support::waitUntil(
                [&] { return nicknames(bob.arrived().lists.back()) == c.listAfter; }));
            if (!raw) {
                // Our client takes a removal for one, not for a lost connection
                // to join again from at once: told just before the loss.
                const std::vector<std::string> &log = ourAnn->view.log;
                const auto lost = std::find(log.begin(), log.end(), "connectionLost");
                const bool removed =
                    lost != log.begin() && lost != log.end() && *std::prev(lost) == "removedByHost";
                EXPECT_EQ(removed, c.annClosed);
            }
            rawAnn.reset();
            ourAnn.reset();
            // A muted participant stays muted under its name at its address
            // when it comes back: every case starts afresh.
            chat.moderation().clear();
            bob.close();
            ASSERT_TRUE(testing_support::waitUntil([&] { return chat.participants().empty(); }));
        }
    }
}

TEST_F(OrderTest, TheKickLineIsTheHostsOwnLineOnTheWire)
{
    testing_support::Participant ann(port());
    ASSERT_TRUE(ann.join("Ann"));
    ASSERT_EQ(chat.kick(idOf("Ann", "127.0.0.1"), kMing), server::ChatServer::Outcome::Done);
    ASSERT_TRUE(ann.waitClosed());
    // "[站長]:說: 已請 Ann 離開聊天室（理由：小明）"
    EXPECT_EQ(testing_support::hex(ann.arrived().lines.back()),
              testing_support::hex(kHost + kSaid +
                                   "\xA4\x77\xBD\xD0 Ann \xC2\xF7\xB6\x7D\xB2\xE1"
                                   "\xA4\xD1\xAB\xC7\xA1\x5D\xB2\x7A\xA5\xD1\xA1\x47" +
                                   kMing + "\xA1\x5E"));
}

TEST_F(OrderTest, ABanEndsWhenItsTimeIsUpOnTheRoomsClock)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    chat.moderation().setClock([&] { return now; });
    testing_support::Participant ann(port());
    ASSERT_TRUE(ann.join("Ann"));
    ASSERT_EQ(chat.ban(idOf("Ann", "127.0.0.1"), std::chrono::minutes(10), "spam"),
              server::ChatServer::Outcome::Done);
    ASSERT_TRUE(ann.waitClosed());
    EXPECT_EQ(chat.bans(), (std::vector<server::Moderation::Ban>{
                               {"127.0.0.1", "Ann", std::chrono::seconds(600)}}));

    // Turned away as it connects, with the time left, rounded up to minutes.
    const std::pair<std::chrono::seconds, std::chrono::seconds> times[] = {
        {std::chrono::seconds(0), std::chrono::seconds(600)},
        {std::chrono::seconds(541), std::chrono::seconds(59)},
    };
    for (const auto &[passed, left] : times) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + passed;
        testing_support::Participant again(port());
        ASSERT_TRUE(again.waitClosed());
        EXPECT_EQ(again.arrived().lines,
                  std::vector<std::string>{protocol::addressBannedText(left)});
    }
    // Over: the address joins as anyone does.
    now =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + std::chrono::minutes(10);
    EXPECT_TRUE(chat.bans().empty());
    testing_support::Participant back(port());
    EXPECT_TRUE(back.join("Ann"));
}

TEST_F(OrderTest, OurClientTurnedAwayByABanOrTheLockSaysWhyInTheDialog)
{
    ClientRig ann("Ann");
    const std::pair<const char *, std::function<void()>> refusals[] = {
        {"ban", [&] { chat.banAddress("127.0.0.1", std::nullopt, ""); }},
        {"lock", [&] { chat.setLocked(true); }},
    };
    for (const auto &[name, refuse] : refusals) {
        SCOPED_TRACE(name);
        chat.unban("127.0.0.1");
        chat.setLocked(false);
        refuse();
        ann.view.failures.clear();
        ann.open(port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.view.failures.empty(); }, kWaitMs));
        EXPECT_EQ(ann.view.failures.front(), std::string(name) == "ban"
                                                 ? protocol::addressBannedText(std::nullopt)
                                                 : std::string(protocol::kRoomLocked));
        ann.socket.Close();
    }
}

TEST_F(OrderTest, ALockedRoomKeepsWhoIsInAndLetsTheHostBackIn)
{
    std::vector<bool> told;
    QObject::connect(&room, &server::Room::lockedChanged, &room,
                     [&](bool locked) { told.push_back(locked); });
    testing_support::Participant ann(port());
    ASSERT_TRUE(ann.join("Ann"));
    EXPECT_EQ(chat.setLocked(true), server::ChatServer::Outcome::Done);
    EXPECT_EQ(chat.setLocked(true), server::ChatServer::Outcome::Unchanged);

    testing_support::Participant bob(port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(bob.waitConnected());
    bob.send(protocol::joinMessage("Bob"));
    ASSERT_TRUE(bob.waitClosed());
    EXPECT_EQ(bob.arrived().lines, std::vector<std::string>{std::string(protocol::kRoomLocked)});

    // The host's own connection (its fall-back to loopback, say) comes in.
    testing_support::Participant host(port());
    ASSERT_TRUE(host.waitConnected());
    room.setHostPeer("127.0.0.1", host.localPort());
    EXPECT_TRUE(host.join("[\xAF\xB8\xAA\xF8]Host"));
    ann.send(protocol::sayMessage("Ann", "still here"));
    EXPECT_TRUE(ann.waitForText("Ann" + kSaid + "still here"));

    EXPECT_EQ(chat.setLocked(false), server::ChatServer::Outcome::Done);
    testing_support::Participant carol(port(), QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(carol.join("Carol"));
    room.close(std::chrono::milliseconds(100));
    EXPECT_TRUE(testing_support::waitUntil([&] { return !room.isClosing(); }));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// A mute stays with the nickname at its address: leaving and joining again
// does not lift it (the new connection is told so, alone); unmute does.
TEST_F(OrderTest, AMuteOutlastsAReconnectUntilItIsLifted)
{
    testing_support::Participant bob(port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(bob.join("Bob"));
    {
        testing_support::Participant ann(port());
        ASSERT_TRUE(ann.join("Ann"));
        ASSERT_EQ(chat.mute(idOf("Ann", "127.0.0.1")), server::ChatServer::Outcome::Done);
        ann.send(protocol::leaveMessage());
        ASSERT_TRUE(ann.waitClosed());
    }
    testing_support::Participant ann(port());
    ASSERT_TRUE(ann.join("Ann"));
    EXPECT_TRUE(chat.participants().back().muted);
    ann.send(protocol::sayMessage("Ann", "muted"));
    ASSERT_TRUE(readAll(idOf("Ann", "127.0.0.1")));
    ASSERT_EQ(chat.unmute(idOf("Ann", "127.0.0.1")), server::ChatServer::Outcome::Done);
    ann.send(protocol::sayMessage("Ann", "free"));
    ASSERT_TRUE(bob.waitForText("Ann" + kSaid + "free"));
    const std::vector<std::string> &lines = bob.arrived().lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ann" + kSaid + "muted"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hostLine(protocol::mutedText("Ann"))), 1);
    EXPECT_EQ(ann.arrived().lines.front(), hostLine(std::string(protocol::kMutedYou)));
}

TEST_F(OrderTest, TheHostIsNeverOrderedAndItsAddressNeverBanned)
{
    using Outcome = server::ChatServer::Outcome;
    testing_support::Participant host(port());
    ASSERT_TRUE(host.waitConnected());
    room.setHostPeer("127.0.0.1", host.localPort());
    ASSERT_TRUE(host.join("[\xAF\xB8\xAA\xF8]Host"));
    // Another participant on the host's machine.
    testing_support::Participant ann(port());
    ASSERT_TRUE(ann.join("Ann"));
    const std::uint64_t hostId = idOf("[\xAF\xB8\xAA\xF8]Host", "127.0.0.1");
    const std::uint64_t annId = idOf("Ann", "127.0.0.1");
    const std::pair<const char *, std::function<Outcome()>> orders[] = {
        {"kick the host", [&] { return chat.kick(hostId, ""); }},
        {"ban the host", [&] { return chat.ban(hostId, std::nullopt, ""); }},
        {"mute the host", [&] { return chat.mute(hostId); }},
        {"ban one at the host's address", [&] { return chat.ban(annId, std::nullopt, ""); }},
        {"ban the host's address", [&] { return chat.banAddress("127.0.0.1", std::nullopt, ""); }},
    };
    for (const auto &[name, order] : orders)
        EXPECT_EQ(order(), Outcome::Host) << name;
    EXPECT_TRUE(chat.bans().empty());
    EXPECT_EQ(chat.participants().size(), 2u);
    EXPECT_EQ(chat.kick(annId, ""), Outcome::Done);
    EXPECT_EQ(chat.kick(annId, ""), Outcome::NotFound);
}

} // namespace
