// Host mode's chat server on its own thread, over real TCP on 127.0.0.1: what
// crosses between the server's thread and the window's (errors into the
// window's report, the host's own connection registered before its join is
// read, a bind error back to the caller), the relay going on while the
// window's thread is busy, and closing the room while lines are still queued.

#include "Big5.h"
#include "OnlineList.h"
#include "Protocol.h"
#include "ServerThread.h"
#include "TestSupport.h"
#include "Texts.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::kWaitMs;
using testing_support::Participant;
using testing_support::PlainPeer;
using testing_support::qbytes;
using testing_support::RecordingReport;
using testing_support::waitUntil;
using testing_support::wire;

// A chat line as the server relays it.
std::string chatLine(const std::string &speaker, const std::string &line)
{
    return speaker + big5::kSaid + line;
}

// Records each report with the thread it was delivered on.
class ThreadRecordingReport : public RecordingReport {
public:
    void report(const std::string &text) override
    {
        threads.push_back(QThread::currentThread());
        RecordingReport::report(text);
    }
    void inform(const std::string &text) override
    {
        threads.push_back(QThread::currentThread());
        RecordingReport::inform(text);
    }
    std::vector<QThread *> threads;
};

struct ServerThreadTest : ::testing::Test {
    void SetUp() override
    {
        port = server.openRoomAndWait(0);
        ASSERT_TRUE(server.isOpen());
        ASSERT_EQ(server.listeningPort(), port);
        ASSERT_NE(port, 0);
    }

    ThreadRecordingReport report;
    server::ServerThread server{report};
    quint16 port = 0;
};

TEST_F(ServerThreadTest, ErrorsComeToTheReportOnItsOwnThreadInOrder)
{
    Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    ann.send(wire({"abc"}) + wire({"1001"}) + wire({"$zz"}));
    ASSERT_TRUE(waitUntil([&] { return report.errors.size() == 3; }));
    EXPECT_EQ(report.errors, (std::vector<std::string>{"'abc' is not a valid integer value",
                                                       "List index out of bounds (1)",
                                                       "'$zz' is not a valid integer value"}));
    for (QThread *thread : report.threads)
        EXPECT_EQ(thread, QThread::currentThread());
    // The messages after the bad ones are still handled.
    ann.send(wire({"1002", "Ann", "still here"}));
    EXPECT_TRUE(waitUntil([&] { return ann.arrived().lines.size() == 1; }));
    EXPECT_EQ(ann.arrived().lines, (std::vector{chatLine("Ann", "still here")}));
}

// The host's client socket failed: the room is told without a round trip and
// sends the others a fresh list, with no notice and no error.
TEST_F(ServerThreadTest, AFailedHostSocketIsPostedAndTheOthersGetAList)
{
    Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    const std::size_t lists = ann.arrived().lists.size();
    server.postClientSocketFailed();
    EXPECT_TRUE(waitUntil([&] { return ann.arrived().lists.size() == lists + 1; }));
    EXPECT_EQ(ann.arrived().lists.back(), ann.arrived().lists[lists - 1]);
    QTest::qWait(0);
    EXPECT_EQ(report.notices, std::vector<std::string>{});
    EXPECT_EQ(report.errors, std::vector<std::string>{});
}

// The server thread runs only while a room is open: none before the first
// open, none after the close, and a new one for the next room.
TEST(ServerThread, TheThreadRunsOnlyWhileARoomIsOpen)
{
    RecordingReport report;
    server::ServerThread server(report);
    EXPECT_EQ(server.dispatcherName(), QString());
    EXPECT_FALSE(server.isOpen());
    // Nothing to tell, nothing to close: no thread is started for it.
    server.postClientSocketFailed();
    server.closeRoomAndWait();
    EXPECT_EQ(server.dispatcherName(), QString());
    for (int room = 0; room < 2; ++room) {
        SCOPED_TRACE(room);
        const quint16 port = server.openRoomAndWait(0);
        ASSERT_NE(port, 0);
        EXPECT_TRUE(server.isOpen());
        EXPECT_NE(server.dispatcherName(), QString());
        server.closeRoomAndWait();
        EXPECT_FALSE(server.isOpen());
        EXPECT_EQ(server.listeningPort(), 0);
        EXPECT_EQ(server.dispatcherName(), QString());
    }
}

TEST(ServerThread, BusyPortRaisesTheBindErrorToTheCaller)
{
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
    RecordingReport report;
    server::ServerThread server(report);
    const quint16 busy = blocker.serverPort();
    try {
        server.openRoomAndWait(busy);
        FAIL() << "opened a busy port";
    } catch (const std::exception &error) {
        EXPECT_TRUE(std::string(error.what()).ends_with("(98), on API 'bind'")) << error.what();
    }
    EXPECT_FALSE(server.isOpen());
    EXPECT_EQ(server.listeningPort(), 0);
    EXPECT_EQ(server.dispatcherName(), QString()) << "the thread ended with the failed open";
    // Freed, the same port opens.
    blocker.close();
    EXPECT_EQ(server.openRoomAndWait(busy), busy);
    EXPECT_TRUE(server.isOpen());
    EXPECT_EQ(server.listeningPort(), busy);
}

// The server's thread runs Qt's own event dispatcher unless the user's
// environment asks for glib's.
TEST(ServerThread, PlainDispatcherUnlessTheEnvironmentSaysOtherwise)
{
    struct Case {
        const char *what;
        std::optional<QByteArray> environment;
        const char *dispatcher;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, "QEventDispatcherUNIX"},
        {"set empty by the user", QByteArray(""), "QEventDispatcherGlib"},
        {"set by the user", QByteArray("1"), "QEventDispatcherUNIX"},
    };
    const bool wasSet = qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB");
    const QByteArray before = qgetenv("QT_NO_THREADED_GLIB");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.environment)
            qputenv("QT_NO_THREADED_GLIB", *c.environment);
        else
            qunsetenv("QT_NO_THREADED_GLIB");
        server::ServerThread::preferPlainDispatcher();
        RecordingReport report;
        server::ServerThread server(report);
        ASSERT_NE(server.openRoomAndWait(0), 0);
        EXPECT_EQ(server.dispatcherName(), QString::fromLatin1(c.dispatcher));
    }
    if (wasSet)
        qputenv("QT_NO_THREADED_GLIB", before);
    else
        qunsetenv("QT_NO_THREADED_GLIB");
}

// The relay never waits for the window: with the test's thread blocked and its
// event loop not running, participants on another thread join and chat.
TEST_F(ServerThreadTest, RelaysWhileTheCallersThreadIsBlocked)
{
    const std::string annLine = chatLine("Ann", "hello");
    const std::string bobLine = chatLine("Bob", "hi Ann");
    auto chat = std::async(std::launch::async, [&] {
        PlainPeer ann(port);
        PlainPeer bob(port);
        if (!ann.connected() || !bob.connected())
            return std::string("not connected");
        const auto hasBoth = [](const testing_support::Arrivals &r) {
            return !r.lists.empty() && r.lists.back().size() == 2;
        };
        if (!ann.send(protocol::joinMessage("Ann")) || !bob.send(protocol::joinMessage("Bob")) ||
            !ann.readUntil([&] { return hasBoth(ann.arrived()); }) ||
            !bob.readUntil([&] { return hasBoth(bob.arrived()); }))
            return std::string("not both listed");
        if (!ann.send(protocol::sayMessage("Ann", "hello")) ||
            !bob.readUntil([&] { return bob.arrived().lines.size() == 1; }) ||
            !bob.send(protocol::sayMessage("Bob", "hi Ann")) ||
            !ann.readUntil([&] { return ann.arrived().lines.size() == 2; }) ||
            !bob.readUntil([&] { return bob.arrived().lines.size() == 2; }))
            return std::string("lines missing");
        const std::vector<std::string> both{annLine, bobLine};
        if (ann.arrived().lines != both || bob.arrived().lines != both)
            return std::string("lines differ");
        return std::string("ok");
    });
    // Blocks this thread without running its event loop.
    ASSERT_EQ(chat.wait_for(std::chrono::milliseconds(4 * kWaitMs)), std::future_status::ready);
    EXPECT_EQ(chat.get(), "ok");
    QTest::qWait(0);
    EXPECT_TRUE(report.errors.empty());
}

// The host's client registers its own end and sends its join and a line in the
// same breath as the connection comes up: both are the host's. A connection that is not registered gets
// neither the reserved nickname nor the host text.
TEST_F(ServerThreadTest, TheHostIsKnownBeforeItsJoinIsRead)
{
    Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    const std::string hostNick = std::string(protocol::kHostMarker) + "Boss";
    const std::string hostLine = chatLine(big5::kHostSpeaker, "welcome");

    struct Case {
        const char *what;
        bool registered;
        bool listed;
        std::string line;
    };
    const Case cases[] = {
        {"the host's own connection", true, true, hostLine},
        {"any other connection", false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTcpSocket host;
        QObject::connect(&host, &QTcpSocket::connected, &host, [&] {
            if (c.registered)
                server.setHostPeerAndWait("127.0.0.1", host.localPort());
            // Then a join under another name and a line of it, on the same
            // connection: the end of what the first two caused.
            host.write(qbytes(protocol::joinMessage(hostNick) +
                              protocol::sayMessage(protocol::kHostSpeaker, "welcome") +
                              protocol::joinMessage("Mark") + protocol::sayMessage("Mark", "mark")));
            host.flush();
        });
        // What ann gets from here on.
        const std::size_t linesHad = ann.arrived().lines.size();
        const std::size_t listsHad = ann.arrived().lists.size();
        host.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<std::string> &lines = ann.arrived().lines;
            return lines.size() > linesHad && lines.back() == chatLine("Mark", "mark");
        }));
        std::vector<std::string> expected;
        if (!c.line.empty())
            expected.push_back(c.line);
        expected.push_back(chatLine("Mark", "mark"));
        const std::vector<std::string> &lines = ann.arrived().lines;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesHad),
                                           lines.end()),
                  expected);
        bool listed = false;
        const std::vector<std::vector<std::string>> &lists = ann.arrived().lists;
        for (std::size_t i = listsHad; i < lists.size(); ++i)
            for (const std::string &item : lists[i])
                listed = listed || item.starts_with(hostNick);
        EXPECT_EQ(listed, c.listed);
        // Gone from the room before the next case.
        host.write(qbytes(protocol::leaveMessage()));
        ASSERT_TRUE(waitUntil([&] { return !ann.listed("Mark"); }));
        server.setHostPeerAndWait("", 0);
    }
}

// Closing the room at once after a burst of lines: what the peers sent before
// the close is still relayed, and every line reaches every participant, in
// order, before the orderly end of its connection, a participant that reads
// on another thread and one that reads only afterwards alike.
TEST_F(ServerThreadTest, ClosingRelaysWhatCameBeforeAndLetsItLeave)
{
    PlainPeer reader(port);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send(protocol::joinMessage("Reader")));
    Participant talker(port);
    ASSERT_TRUE(talker.join("Talker"));
    ASSERT_TRUE(reader.readUntil([&] {
        return !reader.arrived().lists.empty() && reader.arrived().lists.back().size() == 2;
    }));

    constexpr int kLines = 100;
    std::string burst;
    for (int i = 0; i < kLines; ++i)
        burst += protocol::sayMessage("Talker", "line " + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i)
        expected.push_back(chatLine("Talker", "line " + std::to_string(i)));
    // The room's own last line, after everything said before the close.
    expected.emplace_back(protocol::kRoomClosedLine);

    auto reading = std::async(std::launch::async, [&] { return reader.readToEnd(); });
    talker.send(burst);
    server.closeRoomAndWait();
    EXPECT_FALSE(server.isOpen());
    ASSERT_EQ(reading.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_TRUE(reading.get()) << "the connection was reset or not ended";
    EXPECT_EQ(reader.arrived().lines, expected);
    EXPECT_TRUE(waitUntil([&] { return talker.closed(); }));
    EXPECT_EQ(talker.arrived().lines, expected);

    // Nobody is let in any more.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

} // namespace
