// The socket layer as the client uses it: strict dotted-quad parsing, the local
// host's address, and TClientSocket's attempts, failures and events, against
// plain Qt listeners on 127.0.0.1.

#include "ClientSocket.h"
#include "HostLookup.h"
#include "SocketError.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

using net::ErrorEvent;
using testing_support::kWaitMs;
using testing_support::RecordingReport;
using testing_support::settle;

TEST(ParseIPv4, TakesOnlyFourDecimalParts)
{
    const std::pair<std::string_view, quint32> accepted[] = {
        {"127.0.0.1", 0x7F000001u},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.20.30.40", 0x0A141E28u},
    };
    for (const auto &[text, value] : accepted) {
        SCOPED_TRACE(std::string(text));
        const std::optional<quint32> parsed = net::parseIPv4(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, value);
        EXPECT_EQ(net::formatIPv4(*parsed), text);
    }

    const std::string_view refused[] = {
        "192.168.1",  "2130706433",
        "1.2.3.4.",   "1.2.3.256",
        " 1.2.3.4",   "1.2.3.4 ",
        "0x7f.0.0.1", "",
        "a.b.c.d",    "1..2.3",
        "1.2.3.0255", "1.2.3.-4",
        "127.1",      std::string_view("1.2.3.4\0", 8),
    };
    for (std::string_view text : refused) {
        SCOPED_TRACE(testing_support::hex(text));
        EXPECT_FALSE(net::parseIPv4(text).has_value());
    }
}

TEST(LocalHostAddress, FollowsTheNameAndLooksUpOnlyRealNames)
{
    struct Case {
        std::string name;
        std::vector<std::string> resolved; // what the resolver would answer
        std::string address;
        bool looksUp;
    };
    const Case cases[] = {
        {"", {"10.0.0.1"}, "0.0.0.0", false},
        {"127.0.0.1", {"10.0.0.1"}, "127.0.0.1", false},
        {"192.168.7.20", {"10.0.0.1"}, "192.168.7.20", false},
        {"1host", {"10.0.0.1"}, "", false},
        {"10.0.0", {"10.0.0.1"}, "", false},
        {"9.9.9.9.", {"10.0.0.1"}, "", false},
        {"lanbox", {"10.0.0.7", "10.0.0.8"}, "10.0.0.7", true},
        {"lanbox", {}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        std::vector<std::string> asked;
        net::TTcpServer host;
        host.setNameSource([&] { return c.name; });
        host.setResolver([&](const std::string &name) {
            asked.push_back(name);
            return c.resolved;
        });
        EXPECT_EQ(host.LocalHostName(), c.name);
        EXPECT_EQ(host.LocalHostAddress(), c.address);
        EXPECT_EQ(asked, c.looksUp ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    }
}

TEST(LocalHostAddress, SystemResolverGivesDottedAddressesInNetworkOrder)
{
    // A numeric name needs no name service, so this holds on any machine.
    EXPECT_EQ(net::TTcpServer::systemResolve("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
}

// A plain listener on 127.0.0.1 that keeps what it accepts and what it hears.
class Listener {
public:
    Listener()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_peers.push_back(socket);
                m_received.emplace_back();
                const std::size_t index = m_received.size() - 1;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
                    m_received[index] += testing_support::str(socket->readAll());
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    std::size_t accepted() const { return m_peers.size(); }
    QTcpSocket *peer(std::size_t i) const { return m_peers.at(i); }
    std::string received(std::size_t i) const { return m_received.at(i); }
    std::string allReceived() const
    {
        std::string all;
        for (const std::string &bytes : m_received)
            all += bytes;
        return all;
    }
    bool allPeersGone() const
    {
        for (QTcpSocket *socket : m_peers)
            if (socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        return true;
    }

private:
    QTcpServer m_server;
    std::vector<QTcpSocket *> m_peers; // children of m_server
    std::vector<std::string> m_received;
};

// A port on 127.0.0.1 that nobody listens on.
quint16 refusedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A client socket with every event recorded.
class Probe {
public:
    struct Error {
        ErrorEvent kind;
        int code;
        bool activeDuring;
    };

    Probe()
    {
        socket.setErrorReport(&report);
        socket.OnConnect = [this](net::TClientSocket *sender, net::Connection *connection) {
            EXPECT_EQ(sender, &socket);
            EXPECT_EQ(connection, socket.Socket());
            connects.push_back(connection->remotePort());
        };
        socket.OnDisconnect = [this](net::TClientSocket *, net::Connection *) { ++disconnects; };
        socket.OnError = [this](net::TClientSocket *, net::Connection *, ErrorEvent kind,
                                int &code) {
            errors.push_back({kind, code, socket.Active()});
            if (clearCode)
                code = 0;
        };
    }
    ~Probe()
    {
        socket.Close();
        settle();
    }

    void open(std::string address, int port)
    {
        socket.Address = std::move(address);
        socket.Port = port;
        socket.Open();
    }

    RecordingReport report;
    net::TClientSocket socket;
    bool clearCode = true;
    std::vector<quint16> connects; // the server port of each OnConnect
    std::vector<Error> errors;
    int disconnects = 0;
};

TEST(ClientSocket, OnlyTheLow16BitsOfThePortCount)
{
    Listener server;
    const int port = server.port();
    for (const int given : {port, port + 65536, port + 5 * 65536, port - 65536}) {
        SCOPED_TRACE(given);
        Probe probe;
        probe.open("127.0.0.1", given);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty(); }, kWaitMs));
        EXPECT_EQ(probe.connects, std::vector<quint16>{server.port()});
        EXPECT_TRUE(probe.socket.Connected());
        EXPECT_TRUE(probe.errors.empty());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted() == 4; }, kWaitMs));
}

TEST(ClientSocket, TextThatIsNotAnAddressFailsWithoutTraffic)
{
    Listener server;
    // Each of these names 127.0.0.1 (or the loopback) to a resolver or to
    // inet_aton; none may reach the listener.
    const std::string texts[] = {"localhost",   "127.1",      "2130706433", "0x7f.0.0.1",
                                 "0177.0.0.1.", "127.0.0.1 ", " 127.0.0.1", "::ffff:127.0.0.1",
                                 "::1"};
    for (const std::string &text : texts) {
        SCOPED_TRACE("address '" + text + "'");
        Probe probe;
        probe.open(text, server.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
        ASSERT_EQ(probe.errors.size(), 1u);
        EXPECT_EQ(probe.errors[0].kind, ErrorEvent::Connect);
        EXPECT_NE(probe.errors[0].code, 0);
        EXPECT_FALSE(probe.socket.Active());
        EXPECT_TRUE(probe.connects.empty());
        EXPECT_TRUE(probe.report.errors.empty());
    }

    // A real attempt afterwards is the only connection the listener ever sees.
    Probe probe;
    probe.open("127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted() >= 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty(); }, kWaitMs));
    EXPECT_EQ(server.accepted(), 1u);
    EXPECT_EQ(server.peer(0)->peerPort(), probe.socket.Socket()->localPort());
}

TEST(ClientSocket, EmptyAddressIsALookupFailureAndLeavesItInactive)
{
    Listener server;
    Probe probe;
    probe.open("", server.port());
    ASSERT_EQ(probe.errors.size(), 1u); // no attempt, so no waiting either
    EXPECT_EQ(probe.errors[0].kind, ErrorEvent::Lookup);
    EXPECT_EQ(probe.errors[0].code, net::kEmptyAddress);
    EXPECT_EQ(probe.errors[0].code, 1110);
    EXPECT_FALSE(probe.errors[0].activeDuring);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_EQ(probe.socket.Socket(), nullptr);
    EXPECT_TRUE(probe.connects.empty());
    EXPECT_TRUE(probe.report.errors.empty());
}

TEST(ClientSocket, RefusedAttemptFailsAndALaterOpenWorks)
{
    const quint16 closed = refusedPort();
    Listener server;
    Probe probe;
    probe.open("127.0.0.1", closed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
    ASSERT_EQ(probe.errors.size(), 1u);
    EXPECT_EQ(probe.errors[0].kind, ErrorEvent::Connect);
    EXPECT_EQ(probe.errors[0].code, ECONNREFUSED);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_FALSE(probe.socket.Connected());
    EXPECT_TRUE(probe.connects.empty());
    EXPECT_EQ(probe.disconnects, 0);

    probe.open("127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty(); }, kWaitMs));
    EXPECT_EQ(probe.connects, std::vector<quint16>{server.port()});
    EXPECT_EQ(probe.errors.size(), 1u);
}

TEST(ClientSocket, ErrorCodeLeftByTheHandlerIsReportedAsSocketError)
{
    const quint16 closed = refusedPort();
    struct Case {
        std::string address;
        std::string tail; // the end of the reported text
    };
    const Case cases[] = {
        {"", "(1110), on API 'gethostbyname'"},
        {"127.0.0.1", std::string("(") + std::to_string(ECONNREFUSED) + "), on API 'connect'"},
    };
    for (const Case &c : cases) {
        for (const bool clear : {false, true}) {
            SCOPED_TRACE("address '" + c.address + "', code cleared: " + std::to_string(clear));
            Probe probe;
            probe.clearCode = clear;
            probe.open(c.address, closed);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
            EXPECT_FALSE(probe.socket.Active());
            if (clear) {
                EXPECT_TRUE(probe.report.errors.empty());
                continue;
            }
            ASSERT_EQ(probe.report.errors.size(), 1u);
            const std::string &text = probe.report.errors[0];
            EXPECT_TRUE(text.starts_with("Windows socket error: ")) << text;
            EXPECT_TRUE(text.ends_with(c.tail)) << text;
        }
    }
}

TEST(ClientSocket, OpenWhilePendingAbandonsTheOldAttempt)
{
    Listener first;
    Listener second;
    Probe probe;
    probe.open("127.0.0.1", first.port());
    probe.open("127.0.0.1", second.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty(); }, kWaitMs));
    ASSERT_TRUE(probe.socket.Socket()->send("hello"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.allReceived() == "hello"; }, kWaitMs));

    // The first listener may have accepted the abandoned attempt; it is dropped
    // without a byte and without an event here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.allPeersGone(); }, kWaitMs));
    EXPECT_EQ(first.allReceived(), "");
    EXPECT_EQ(probe.connects, std::vector<quint16>{second.port()});
    EXPECT_TRUE(probe.errors.empty());
    EXPECT_EQ(probe.disconnects, 0);
    EXPECT_TRUE(probe.socket.Connected());
}

TEST(ClientSocket, LateSuccessOfAnAbandonedAttemptIsNotTakenForAFailedOne)
{
    Listener live;
    const quint16 closed = refusedPort();
    Probe probe;
    probe.open("127.0.0.1", live.port());
    probe.open("127.0.0.1", closed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
    // Give the abandoned attempt every chance to complete and be dropped.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return live.accepted() >= 1 && live.allPeersGone(); }, kWaitMs));
    EXPECT_TRUE(probe.connects.empty());
    ASSERT_EQ(probe.errors.size(), 1u);
    EXPECT_EQ(probe.errors[0].code, ECONNREFUSED);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_EQ(probe.disconnects, 0);
}

TEST(ClientSocket, ServerCloseEndsTheConnectionWithOneDisconnect)
{
    Listener server;
    Probe probe;
    probe.open("127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty() && server.accepted() == 1; },
                                kWaitMs));
    server.peer(0)->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.disconnects > 0; }, kWaitMs));
    settle();
    EXPECT_EQ(probe.disconnects, 1);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_EQ(probe.socket.Socket(), nullptr);
    EXPECT_TRUE(probe.errors.empty());
    EXPECT_TRUE(probe.report.errors.empty());
}

TEST(ClientSocket, OwnCloseRaisesNoEvent)
{
    Listener server;
    Probe probe;
    probe.open("127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty() && server.accepted() == 1; },
                                kWaitMs));
    probe.socket.Close();
    EXPECT_FALSE(probe.socket.Active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.allPeersGone(); }, kWaitMs));
    settle();
    EXPECT_EQ(probe.disconnects, 0);
    EXPECT_TRUE(probe.errors.empty());
}

} // namespace
