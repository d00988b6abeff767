// The socket layer as the client uses it: strict dotted-quad parsing, the local
// host's address, and TClientSocket's attempts, failures and events, against
// plain Qt listeners on 127.0.0.1.

#include "AddressLookup.h"
#include "ClientSocket.h"
#include "HostLookup.h"
#include "InterfaceSupport.h"
#include "ServerSocket.h"
#include "SocketError.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <cerrno>
#include <memory>
#include <utility>

namespace {

using net::ErrorEvent;
using testing_support::freePort;
using testing_support::FullListener;
using testing_support::kWaitMs;
using testing_support::RecordingReport;
using testing_support::settle;

// Parsing and formatting must be exact inverses: what parseIPv4 accepts, formatIPv4 has to print
// again as the very same text. That holds only because leading zeros, spaces and shorthand are
// refused rather than normalised.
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
        // An assertion and not an expectation, since the lines below dereference the optional.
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
        // The text is traced through hex because a NUL or a space at its edge is hard to see in
        // plain output.
        SCOPED_TRACE(testing_support::hex(text));
        EXPECT_FALSE(net::parseIPv4(text).has_value());
    }
}

// Name, resolver and interfaces are all handed in as functions, so the result does not depend on
// the machine that runs the test. A name made only of digits and dots, or one that starts like a
// number as "1host" does, must not reach the resolver.
TEST(LocalHostAddress, FollowsTheNameAndLooksUpOnlyRealNames)
{
    struct Case {
        std::string name;
        std::vector<std::string> resolved; // what the resolver would answer
        std::string address;
        bool looksUp;
    };
    // Where no look-up is expected the resolver would still answer 10.0.0.1. A look-up made by
    // mistake therefore shows twice: in the list of names asked and, if its answer is used, in the
    // address.
    const Case cases[] = {
        // With no interface to fall back on, what gives no address at all
        // becomes the loopback address: the host still joins its own room.
        {"", {"10.0.0.1"}, "127.0.0.1", false},
        {"127.0.0.1", {"10.0.0.1"}, "127.0.0.1", false},
        {"192.168.7.20", {"10.0.0.1"}, "192.168.7.20", false},
        {"1host", {"10.0.0.1"}, "127.0.0.1", false},
        {"10.0.0", {"10.0.0.1"}, "127.0.0.1", false},
        {"9.9.9.9.", {"10.0.0.1"}, "127.0.0.1", false},
        {"lanbox", {"10.0.0.7", "10.0.0.8"}, "10.0.0.7", true},
        {"lanbox", {"127.0.1.1"}, "127.0.1.1", true},
        {"lanbox", {}, "127.0.0.1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        std::vector<std::string> asked;
        net::TTcpServer host;
        host.setInterfaceSource([] { return std::vector<net::InterfaceFacts>{}; });
        host.setNameSource([&] { return c.name; });
        host.setResolver([&](const std::string &name) {
            asked.push_back(name);
            return c.resolved;
        });
        EXPECT_EQ(host.LocalHostName(), c.name);
        EXPECT_EQ(host.LocalHostAddress(), c.address);
        // Comparing the whole list also catches a second look-up of the same name, and one made by
        // LocalHostName, which was called just before.
        EXPECT_EQ(asked, c.looksUp ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    }
}

using testing_support::containerBridge;
net::InterfaceFacts interface(std::string name, bool up, bool loopback,
                             const std::vector<std::string> &addresses, bool defaultRoute = false)
{
    return testing_support::testInterface(std::move(name), up, loopback, addresses, defaultRoute);
}
// Set up before main runs, so loopbackInterface must not depend on the QApplication that main
// creates.
const net::InterfaceFacts kLo = testing_support::loopbackInterface();

// The order of choice these cases fix: a usable address given by the name or the look-up, then the
// first usable one of the interface with the default route, then the first in system order, then a
// loopback address from the look-up, and last 127.0.0.1.
TEST(LocalHostAddress, TakesAnInterfaceAddressWhereTheLookUpGivesNoneOrLoopback)
{
    using Interfaces = std::vector<net::InterfaceFacts>;
    struct Case {
        const char *what;
        std::string name;
        std::vector<std::string> resolved;
        Interfaces interfaces;
        std::string address;
    };
    // Two addresses on eth0, so that a case also shows which of them is taken: the first.
    const Interfaces lan{kLo, interface("eth0", true, false, {"192.168.0.7", "192.168.0.8"})};
    const Case cases[] = {
        {"Debian's 127.0.1.1 for the host name", "lanbox", {"127.0.1.1"}, lan, "192.168.0.7"},
        {"the name mapped to 127.0.0.1", "lanbox", {"127.0.0.1"}, lan, "192.168.0.7"},
        {"a name that does not resolve", "lanbox", {}, lan, "192.168.0.7"},
        {"no name at all", "", {}, lan, "192.168.0.7"},
        {"a numeric name that is not an address", "1host", {}, lan, "192.168.0.7"},
        {"a numeric loopback name", "127.0.0.1", {}, lan, "192.168.0.7"},
        {"a LAN address from the look-up is kept", "lanbox", {"10.1.2.3"}, lan, "10.1.2.3"},
        {"a LAN address as the name is kept", "10.1.2.3", {}, lan, "10.1.2.3"},
        {"the first address of the first interface in system order",
         "lanbox",
         {"127.0.1.1"},
         {kLo, interface("eth0", true, false, {"10.0.0.5"}),
          interface("wlan0", true, false, {"192.168.1.9"})},
         "10.0.0.5"},
        {"the interface with the default route first",
         "lanbox",
         {"127.0.1.1"},
         {kLo, interface("docker0", true, false, {"172.17.0.1"}),
          interface("wlan0", true, false, {"192.168.1.9"}, true)},
         "192.168.1.9"},
        {"a default route on a down interface does not count",
         "lanbox",
         {"127.0.1.1"},
         {kLo, interface("eth0", true, false, {"10.0.0.5"}),
          interface("wlan0", false, false, {"192.168.1.9"}, true)},
         "10.0.0.5"},
        {"interfaces that are down or loopback are passed over",
         "lanbox",
         {"127.0.1.1"},
         {interface("eth0", false, false, {"10.0.0.5"}), kLo,
          interface("lo:1", true, true, {"127.0.0.2"}),
          interface("eth1", true, false, {"10.9.9.9"})},
         "10.9.9.9"},
        {"an interface without IPv4 is passed over",
         "lanbox",
         {"127.0.1.1"},
         {kLo, interface("eth0", true, false, {}), interface("eth1", true, false, {"10.9.9.9"})},
         "10.9.9.9"},
        {"loopback and unspecified addresses on an interface are not taken",
         "lanbox",
         {"127.0.1.1"},
         {interface("eth0", true, false, {"127.0.0.9", "0.0.0.0", "10.4.4.4"})},
         "10.4.4.4"},
        {"only loopback: the looked-up loopback address stays",
         "lanbox",
         {"127.0.1.1"},
         {kLo, interface("eth0", false, false, {"10.0.0.5"})},
         "127.0.1.1"},
        {"only loopback and no look-up: 127.0.0.1", "lanbox", {}, {kLo}, "127.0.0.1"},
        // The LAN rule's interfaces only, as for the announcement.
        {"a container bridge's address is never offered",
         "lanbox",
         {"127.0.1.1"},
         {kLo, containerBridge("docker0", "172.17.0.1"), interface("eth0", true, false, {"10.0.0.5"})},
         "10.0.0.5"},
        {"nor is it taken from the look-up",
         "lanbox",
         {"172.17.0.1"},
         {kLo, containerBridge("docker0", "172.17.0.1"), interface("eth0", true, false, {"10.0.0.5"})},
         "10.0.0.5"},
        {"only a container bridge: loopback", "lanbox", {}, {kLo, containerBridge("docker0", "172.17.0.1")},
         "127.0.0.1"},
        {"no interfaces at all", "", {}, {}, "127.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net::TTcpServer host;
        host.setNameSource([&] { return c.name; });
        host.setResolver([&](const std::string &) { return c.resolved; });
        host.setInterfaceSource([&] { return c.interfaces; });
        EXPECT_EQ(host.LocalHostAddress(), c.address);
        // It leads the list of addresses that the host tells the others.
        EXPECT_EQ(host.reachableAddresses().front(), c.address);
    }
}

// The list starts with the address LocalHostAddress would choose and goes on with the other usable
// ones in system order. The chosen one is not repeated at its own place.
TEST(LocalHostAddress, ReachableAddressesListEveryInterfaceAddressOnce)
{
    struct Case {
        const char *what;
        std::vector<std::string> resolved;
        std::vector<net::InterfaceFacts> interfaces;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"one LAN address", {"127.0.1.1"}, {kLo, interface("eth0", true, false, {"192.168.0.7"})},
         {"192.168.0.7"}},
        {"several, the chosen one first",
         {"127.0.1.1"},
         {kLo, interface("eth0", true, false, {"10.0.0.5", "10.0.0.6"}),
          interface("wlan0", true, false, {"192.168.1.9"}, true),
          interface("eth1", false, false, {"172.16.0.1"})},
         {"192.168.1.9", "10.0.0.5", "10.0.0.6"}},
        {"the looked-up LAN address first, then the others",
         {"10.0.0.6"},
         {kLo, interface("eth0", true, false, {"10.0.0.5", "10.0.0.6"})},
         {"10.0.0.6", "10.0.0.5"}},
        {"only loopback", {"127.0.1.1"}, {kLo}, {"127.0.1.1"}},
        {"a container bridge is left out",
         {"127.0.1.1"},
         {kLo, containerBridge("docker0", "172.17.0.1"), interface("eth0", true, false, {"10.0.0.5"})},
         {"10.0.0.5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net::TTcpServer host;
        host.setNameSource([] { return std::string("lanbox"); });
        host.setResolver([&](const std::string &) { return c.resolved; });
        host.setInterfaceSource([&] { return c.interfaces; });
        // The order is compared too, not just the set of addresses.
        EXPECT_EQ(host.reachableAddresses(), c.addresses);
    }
}

// The text has the layout of Linux's /proc/net/route. A row names a default route when its
// destination and its mask are both zero and its flags have the lowest bit, "up", set: 0003 has
// it, 0002 has not.
TEST(LocalHostAddress, DefaultRoutesAreReadFromTheRouteTable)
{
    // Put in front of the rows of each case, as the system's table has it; the header itself must
    // not come out as an interface name.
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char *what;
        std::string rows;
        std::vector<std::string> names;
    };
    // Interfaces come in the order of their first default route, not by metric: wlan0 with 600
    // stands before eth0 with 100, and its second row with 700 adds nothing. A bad row costs only
    // itself: the flags "zz" drop eth1, and eth2 on the next row is still found.
    const Case cases[] = {
        {"a default route and a subnet route",
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         {"eth0"}},
        {"only subnet routes", "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         {}},
        {"two default routes, each interface once",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "wlan0\t00000000\t0201A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n",
         {"wlan0", "eth0"}},
        {"a default route that is not up",
         "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", {}},
        {"a zero destination with a mask is not a default route",
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t000000FF\t0\t0\t0\n", {}},
        {"short and garbled rows are passed over",
         "eth0\t00000000\n"
         "eth1\t00000000\t0100A8C0\tzz\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth2\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         {"eth2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(net::defaultRouteInterfaces(header + c.rows), c.names);
    }
    // Text without even the header line, as when the table could not be read, gives no names and
    // no failure.
    EXPECT_EQ(net::defaultRouteInterfaces(""), std::vector<std::string>{});
}

TEST(LocalHostAddress, SystemInterfacesIncludeTheLoopback)
{
    const std::vector<net::InterfaceFacts> interfaces = net::systemInterfaces();
    const auto lo = std::find_if(interfaces.begin(), interfaces.end(),
                                 [](const net::InterfaceFacts &i) { return i.loopback; });
    // Checked before lo is dereferenced below; the end iterator points at nothing.
    ASSERT_NE(lo, interfaces.end());
    EXPECT_TRUE(lo->up);
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(),
                        net::Ipv4Subnet{0x7F000001, 8}),
              lo->addresses.end());
}

TEST(LocalHostAddress, SystemResolverGivesDottedAddressesInNetworkOrder)
{
    // A numeric name needs no name service, so this holds on any machine.
    EXPECT_EQ(net::TTcpServer::systemResolve("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
}

// A plain listener on 127.0.0.1 that keeps what it accepts and what it hears.
class Listener {
public:
    // Port 0 lets the system pick a free port, so listeners of different tests do not collide;
    // port() tells which one it was. EXPECT is used because GoogleTest's ASSERT macros return from
    // the function and cannot stand in a constructor.
    Listener()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal may stand for several waiting connections, so they are
            // taken until nextPendingConnection gives null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_peers.push_back(socket);
                m_received.emplace_back();
                // The handler keeps an index and not a reference to the string: a later connection
                // makes m_received grow, which may move its strings and leave a reference
                // dangling.
                const std::size_t index = m_received.size() - 1;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
                    m_received[index] += testing_support::str(socket->readAll());
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // Counts each connection ever taken, as peers stay in the list after they disconnect.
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
    // True also when nothing was ever accepted. A test that needs a connection to have come and
    // gone must check accepted() as well.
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
    // Filled in step with m_peers, so the same index means the same connection in both.
    std::vector<std::string> m_received;
};

// A client socket with every event recorded.
class Probe {
public:
    // The code is the one handed to the handler, kept before the handler may clear it;
    // activeDuring is what Active() said while the handler ran, which can differ from what it says
    // afterwards.
    struct Error {
        ErrorEvent kind;
        int code;
        bool activeDuring;
    };

    // The handlers capture this, so a Probe has to stay where it was built.
    Probe()
    {
        socket.setErrorReport(&report);
        // By the time OnConnect runs, Socket() must already return the connection the event
        // passes. The remote port is kept because it tells which of several listeners was reached.
        socket.OnConnect = [this](net::TClientSocket *sender, net::Connection *connection) {
            EXPECT_EQ(sender, &socket);
            EXPECT_EQ(connection, socket.Socket());
            connects.push_back(connection->remotePort());
        };
        socket.OnDisconnect = [this](net::TClientSocket *, net::Connection *) { ++disconnects; };
        // The code comes by reference, and what the handler leaves in it decides what follows:
        // zero means dealt with, anything else goes to the error report. It is recorded first, so
        // errors keeps the original value either way.
        socket.OnError = [this](net::TClientSocket *, net::Connection *, ErrorEvent kind,
                                int &code) {
            errors.push_back({kind, code, socket.Active()});
            if (clearCode)
                code = 0;
        };
    }
    // Closing and settling happen in the destructor's body, while all members still exist, so an
    // event that comes late still finds the report and the counters.
    ~Probe()
    {
        socket.Close();
        settle();
    }

    // Port is passed on as a plain int, so a test can hand in values outside 16 bits. Calling this
    // again while an attempt is pending, or after one failed, starts a new attempt on the same
    // socket.
    void open(std::string address, int port)
    {
        socket.Address = std::move(address);
        socket.Port = port;
        socket.Open();
    }

    // Declared before the socket, and so destroyed after it: the socket holds a pointer to this
    // report.
    RecordingReport report;
    net::TClientSocket socket;
    // On by default, so a handled failure leaves report.errors empty; a test turns it off to see
    // the error reported.
    bool clearCode = true;
    std::vector<quint16> connects; // the server port of each OnConnect
    std::vector<Error> errors;
    int disconnects = 0;
};

TEST(ClientSocket, OnlyTheLow16BitsOfThePortCount)
{
    Listener server;
    const int port = server.port();
    // With port 40000 for example, 105536 and -25536 have the same low 16 bits as 40000 itself, so
    // all four values must reach the same listener.
    for (const int given : {port, port + 65536, port + 5 * 65536, port - 65536}) {
        SCOPED_TRACE(given);
        Probe probe;
        probe.open("127.0.0.1", given);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty(); }, kWaitMs));
        EXPECT_EQ(probe.connects, std::vector<quint16>{server.port()});
        EXPECT_TRUE(probe.socket.Connected());
        EXPECT_TRUE(probe.errors.empty());
    }
    // The kernel finishes a handshake before the listener takes the connection, so a client can be
    // connected while accepted() still lags behind. Hence the wait for the four connections, one
    // for each value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted() == 4; }, kWaitMs));
}

// The client socket resolves no names: whatever is not a strict dotted quad fails as a connect
// error, even a text that other software reads as this very machine.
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
        // Empty because the handler set the code to zero.
        EXPECT_TRUE(probe.report.errors.empty());
    }

    // A real attempt afterwards is the only connection the listener ever sees.
    Probe probe;
    probe.open("127.0.0.1", server.port());
    // Either end may notice the connection first, so both are waited for before the count is
    // checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted() >= 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty(); }, kWaitMs));
    EXPECT_EQ(server.accepted(), 1u);
    // The listener's view of the peer port matches this probe's own local port. That ties the
    // single accepted connection to the last probe and not to one of the refused texts.
    EXPECT_EQ(server.peer(0)->peerPort(), probe.socket.Socket()->localPort());
}

TEST(ClientSocket, EmptyAddressIsALookupFailureAndLeavesItInactive)
{
    Listener server;
    Probe probe;
    probe.open("", server.port());
    // The error is raised inside Open() itself, so it is there without the event loop having run.
    ASSERT_EQ(probe.errors.size(), 1u); // no attempt, so no waiting either
    EXPECT_EQ(probe.errors[0].kind, ErrorEvent::Lookup);
    EXPECT_EQ(probe.errors[0].code, net::kEmptyAddress);
    // The number is fixed beside the constant because it appears in the text shown for this error,
    // as "(1110)".
    EXPECT_EQ(probe.errors[0].code, 1110);
    // The socket is already inactive when the handler runs, not only after it returns.
    EXPECT_FALSE(probe.errors[0].activeDuring);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_EQ(probe.socket.Socket(), nullptr);
    EXPECT_TRUE(probe.connects.empty());
    EXPECT_TRUE(probe.report.errors.empty());
}

// A failed attempt must leave the socket ready for use again. It raises one error and no
// OnDisconnect, since there never was a connection to lose.
TEST(ClientSocket, RefusedAttemptFailsAndALaterOpenWorks)
{
    const quint16 closed = freePort();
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
    // Still the error of the first attempt: the same probe is used throughout, so a count of one
    // means the second attempt added none.
    EXPECT_EQ(probe.errors.size(), 1u);
}

TEST(ClientSocket, ErrorCodeLeftByTheHandlerIsReportedAsSocketError)
{
    const quint16 closed = freePort();
    struct Case {
        std::string address;
        std::string tail; // the end of the reported text
    };
    // The two cases take different paths: the empty address fails before any attempt, the closed
    // port only when the system answers. ECONNREFUSED is put in by value because its number
    // differs between platforms; on Linux, where it is 111, the tail is "(111), on API 'connect'".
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
            // A handler that sets the code to zero has dealt with the error, so nothing may reach
            // the report.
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
    // The event loop has not run between the two calls, so no event of the first attempt can have
    // been delivered when the second replaces it.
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

// The new attempt is refused while the old one can still succeed, so the two outcomes may arrive
// in either order. The success must neither raise OnConnect nor hide the refusal.
TEST(ClientSocket, LateSuccessOfAnAbandonedAttemptIsNotTakenForAFailedOne)
{
    Listener live;
    const quint16 closed = freePort();
    Probe probe;
    probe.open("127.0.0.1", live.port());
    probe.open("127.0.0.1", closed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
    // Give the abandoned attempt every chance to complete and be dropped.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return live.accepted() >= 1 && live.allPeersGone(); }, kWaitMs));
    // The old attempt did complete on the listener's side, as the wait above made sure, and still
    // no connect event came from it.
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
    // Both ends are waited for, since peer(0) below exists only once the listener has taken the
    // connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty() && server.accepted() == 1; },
                                kWaitMs));
    server.peer(0)->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.disconnects > 0; }, kWaitMs));
    // The wait above ends at the first disconnect; this gives a second one time to show before the
    // count is checked.
    settle();
    EXPECT_EQ(probe.disconnects, 1);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_EQ(probe.socket.Socket(), nullptr);
    EXPECT_TRUE(probe.errors.empty());
    EXPECT_TRUE(probe.report.errors.empty());
}

// What the kernel cannot take at once, even from inside the connect event,
// waits in the connection's queue and follows in order as the peer reads.
TEST(ClientSocket, MoreThanTheKernelTakesAtOnceArrivesWholeAndInOrder)
{
    Listener server;
    Probe probe;
    std::string sent;
    // Each piece carries its own number, then 1000 letters and an escape byte, so a lost, doubled
    // or swapped part changes the text. The first one is "0", a thousand times 'a' and the escape,
    // 1002 bytes. Pieces are added until there are at least 921600 bytes.
    for (int i = 0; sent.size() < 900 * 1024; ++i)
        sent += std::to_string(i) + std::string(1000, static_cast<char>('a' + i % 26)) + '\x1b';
    bool queued = false;
    // This replaces the probe's own handler, so probe.connects stays empty and the test has to
    // wait on the listener instead. The data goes out as 14 sends of 65536 bytes and a shorter
    // one, as substr cuts the last at the end of the text.
    probe.socket.OnConnect = [&](net::TClientSocket *, net::Connection *connection) {
        // In pieces, as a user's lines go: each one after the one before.
        for (std::size_t at = 0; at < sent.size(); at += 64 * 1024)
            EXPECT_TRUE(connection->send(std::string_view(sent).substr(at, 64 * 1024)));
        // Read inside the event, before the loop can run again and drain the queue.
        queued = connection->unsentBytes() > 0;
    };
    probe.open("127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.accepted() == 1 && server.received(0).size() >= sent.size(); },
        kWaitMs));
    // Without this the test could pass with the kernel taking everything at once, and the queue
    // would not have been tried at all.
    EXPECT_TRUE(queued);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both texts of some 900 KiB.
    EXPECT_TRUE(server.received(0) == sent);
    EXPECT_EQ(probe.socket.Socket()->unsentBytes(), 0);
    EXPECT_TRUE(probe.errors.empty());
    EXPECT_TRUE(probe.report.errors.empty());
}

// OnDisconnect tells of an end that came from elsewhere. The owner's own Close() is silent, while
// the other side still sees the connection go.
TEST(ClientSocket, OwnCloseRaisesNoEvent)
{
    Listener server;
    Probe probe;
    probe.open("127.0.0.1", server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.connects.empty() && server.accepted() == 1; },
                                kWaitMs));
    probe.socket.Close();
    // Inactive as soon as Close() returns, with no event loop needed.
    EXPECT_FALSE(probe.socket.Active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.allPeersGone(); }, kWaitMs));
    settle();
    EXPECT_EQ(probe.disconnects, 0);
    EXPECT_TRUE(probe.errors.empty());
}

TEST(ClientSocket, AnAttemptNotAnsweredInTimeFailsAsTimedOut)
{
    // The default a user waits for.
    EXPECT_EQ(net::TClientSocket().connectTimeout(), 10000);

    constexpr int kShortMs = 300;
    FullListener silent;
    Listener live;
    Probe answered;
    // The same short limit is set on a connection that succeeds, to show that the limit covers
    // only the attempt: once connected, its passing must not end the connection.
    answered.socket.setConnectTimeout(kShortMs);
    answered.open("127.0.0.1", live.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.connects.empty(); }, kWaitMs));

    Probe probe;
    probe.socket.setConnectTimeout(kShortMs);
    QElapsedTimer clock;
    clock.start();
    probe.open("127.0.0.1", silent.port());
    // Active() is already true while the attempt is pending, whereas Connected() is about an
    // established connection.
    EXPECT_TRUE(probe.socket.Active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
    // Ten milliseconds of slack, so 290 ms is enough: a timer may fire slightly before its nominal
    // time.
    EXPECT_GE(clock.elapsed(), kShortMs - 10);
    ASSERT_EQ(probe.errors.size(), 1u);
    EXPECT_EQ(probe.errors[0].kind, ErrorEvent::Connect);
    EXPECT_EQ(probe.errors[0].code, ETIMEDOUT);
    EXPECT_FALSE(probe.socket.Active());
    EXPECT_TRUE(probe.connects.empty());
    EXPECT_EQ(probe.disconnects, 0);

    // The same time has passed for the attempt that was answered: it stays up.
    settle();
    // This attempt was opened before the silent one, so its 300 ms have passed as well by now.
    EXPECT_TRUE(answered.socket.Connected());
    EXPECT_TRUE(answered.errors.empty());
    EXPECT_EQ(answered.disconnects, 0);
}

// Goes the whole way from an address to the code given to OnError and on to its cause; the mapping
// from code to cause is listed on its own in the ConnectFailure test.
TEST(ClientSocket, EachFailedAttemptNamesItsCause)
{
    using net::ConnectFailure;
    FullListener silent;
    const quint16 refused = freePort();
    struct Case {
        std::string address;
        quint16 port;
        ConnectFailure failure;
    };
    const Case cases[] = {
        {"", refused, ConnectFailure::EmptyAddress},
        {"localhost", refused, ConnectFailure::BadAddress},
        {"127.0.0.1 ", refused, ConnectFailure::BadAddress},
        {"192.168.1", refused, ConnectFailure::BadAddress},
        {"127.0.0.1", refused, ConnectFailure::Refused},
        {"127.0.0.1", silent.port(), ConnectFailure::TimedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("address '" + c.address + "' port " + std::to_string(c.port));
        Probe probe;
        // Only the silent port waits this out; the other cases fail sooner.
        probe.socket.setConnectTimeout(200);
        probe.open(c.address, c.port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
        ASSERT_EQ(probe.errors.size(), 1u);
        EXPECT_EQ(net::connectFailureOf(probe.errors[0].code), c.failure);
        EXPECT_FALSE(probe.socket.Active());
    }
}

// What the address box may hold: an address is used as it is, a host name is
// looked up, anything else is refused before any look-up.
TEST(AddressLookup, TypedTextIsAnAddressANameOrNeither)
{
    using net::AddressKind;
    // Text of digits and dots alone must be a full dotted quad, so 192.168.1 is invalid and not a
    // name, while a letter makes "1pc" a name. Note that LocalHostAddress is stricter and does not
    // look up "1host". A label may have up to 63 characters, may not be empty and may not begin or
    // end with a hyphen; one dot at the very end is allowed.
    const std::pair<std::string, AddressKind> cases[] = {
        {"10.79.0.1", AddressKind::Dotted},
        {"255.255.255.255", AddressKind::Dotted},
        {"localhost", AddressKind::Name},
        {"machine.local", AddressKind::Name},
        {"Chat-Room.example.lan.", AddressKind::Name},
        {"1pc", AddressKind::Name},
        {"192.168.1", AddressKind::Invalid},
        {"300.1.1.1", AddressKind::Invalid},
        {"127.1", AddressKind::Invalid},
        {"", AddressKind::Invalid},
        {" localhost", AddressKind::Invalid},
        {"my pc", AddressKind::Invalid},
        {"-pc.local", AddressKind::Invalid},
        {"pc-.local", AddressKind::Invalid},
        {"a..b", AddressKind::Invalid},
        {"\xA4\x70\xA9\xFA.local", AddressKind::Invalid}, // Big5 bytes
        {std::string(64, 'a') + ".local", AddressKind::Invalid},
        {std::string(63, 'a') + ".local", AddressKind::Name},
    };
    for (const auto &[typed, kind] : cases)
        EXPECT_EQ(net::addressKind(typed), kind) << "'" << typed << "'";
}

// The look-up answers on the owner's thread, from the system's resolver
// ("localhost" is in every hosts file); one given up, or replaced by a newer
// one, is never answered.
TEST(AddressLookup, AnswersOnceForTheLatestLookUpOnly)
{
    net::AddressLookup lookup;
    std::vector<std::pair<std::string, std::vector<std::string>>> answers;
    // Connected without a context object, so the lambda runs on whatever thread emits the signal.
    // The thread check inside it is therefore a real test of where the answer is delivered.
    QObject::connect(&lookup, &net::AddressLookup::finished,
                     [&](const std::string &name, const std::vector<std::string> &addresses) {
                         EXPECT_EQ(QThread::currentThread(), qApp->thread());
                         answers.emplace_back(name, addresses);
                     });
    lookup.start("localhost");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, kWaitMs));
    ASSERT_EQ(answers.size(), 1u);
    // The look-up counts as finished once its answer is out, so a new one can start.
    EXPECT_FALSE(lookup.running());
    EXPECT_EQ(answers[0].first, "localhost");
    ASSERT_FALSE(answers[0].second.empty());
    EXPECT_EQ(answers[0].second.front(), "127.0.0.1");

    // A slow resolver: the first look-up is replaced, the second given up.
    answers.clear();
    // Atomic because the resolver may run on another thread than the test that reads the count.
    std::atomic<int> called{0};
    // The 50 ms keep a resolver call busy while the look-up is replaced or cancelled. Its answers
    // differ by name, so a stale result under a newer name would show as 10.0.0.1.
    lookup.setResolver([&](const std::string &name) {
        ++called;
        QThread::msleep(50);
        return std::vector<std::string>{name == "first" ? "10.0.0.1" : "10.0.0.2"};
    });
    lookup.start("first");
    lookup.start("second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, kWaitMs));
    lookup.start("third");
    lookup.cancel();
    // All three resolver calls are made: replacing or cancelling a look-up drops its answer, not
    // the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return called == 3; }, kWaitMs));
    // The count goes up before the resolver sleeps, so the third call may still have 50 ms to go.
    // Twice that leaves time for an unwanted answer to arrive.
    QTest::qWait(100);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<std::string, std::vector<std::string>>{"second", {"10.0.0.2"}}));
}

TEST(ClientSocket, AnAddressWithNoRouteFailsAsUnreachable)
{
    // Only lo exists here: the attempt fails inside this machine, sending nothing.
    testing_support::PrivateNetwork network;
    // A machine that cannot set up the private network skips the test instead of failing it.
    if (!network.available())
        GTEST_SKIP() << network.why();
    Probe probe;
    probe.open("10.0.0.1", 7878);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.errors.empty(); }, kWaitMs));
    ASSERT_EQ(probe.errors.size(), 1u);
    EXPECT_EQ(probe.errors[0].kind, ErrorEvent::Connect);
    // The cause is checked and not the code, as several codes mean unreachable, among them
    // ENETUNREACH and EHOSTUNREACH.
    EXPECT_EQ(net::connectFailureOf(probe.errors[0].code), net::ConnectFailure::Unreachable);
    EXPECT_FALSE(probe.socket.Active());
}

TEST(ConnectFailure, CodesOfTheSameCauseGoTogether)
{
    using net::ConnectFailure;
    // kEmptyAddress travels in the same int as the system's errno values, so it must stay distinct
    // from those listed here. EIO and ENOBUFS stand for codes without a cause of their own, which
    // must end up as Other and not as a misleading one.
    const std::pair<int, ConnectFailure> cases[] = {
        {net::kEmptyAddress, ConnectFailure::EmptyAddress},
        {EINVAL, ConnectFailure::BadAddress},
        {ECONNREFUSED, ConnectFailure::Refused},
        {EHOSTUNREACH, ConnectFailure::Unreachable},
        {ENETUNREACH, ConnectFailure::Unreachable},
        {EHOSTDOWN, ConnectFailure::Unreachable},
        {ENETDOWN, ConnectFailure::Unreachable},
        {EADDRNOTAVAIL, ConnectFailure::Unreachable},
        {ETIMEDOUT, ConnectFailure::TimedOut},
        {EACCES, ConnectFailure::NotPermitted},
        {EPERM, ConnectFailure::NotPermitted},
        {EIO, ConnectFailure::Other},
        {ENOBUFS, ConnectFailure::Other},
    };
    for (const auto &[code, failure] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(net::connectFailureOf(code), failure);
    }
}

// The server socket's listener: a busy port is the bind error, raised to the
// caller, and the socket stays inactive.
TEST(ServerSocketOpen, PortInUseThrowsTheBindErrorAndStaysInactive)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    const int port = occupant.serverPort();

    // Only the low 16 bits of Port count.
    for (const int tried : {port, port | 0x10000}) {
        SCOPED_TRACE(tried);
        net::TServerSocket socket;
        socket.Port = tried;
        try {
            socket.Open();
            // Reached only when Open() returns normally. An exception of another type is not
            // caught here, and GoogleTest then fails the test by itself.
            ADD_FAILURE() << "Open() did not throw";
        } catch (const protocol::ChatError &error) {
            const std::string text = error.what();
            EXPECT_TRUE(text.starts_with("Windows socket error: ")) << text;
            // The text has to name the step that failed, so a busy port can be told from a failure
            // in another call.
            EXPECT_NE(text.find("on API 'bind'"), std::string::npos) << text;
        }
        EXPECT_FALSE(socket.Active());
        EXPECT_EQ(socket.ActiveConnections(), 0);
    }
}

// Both ends of a connection, the server's and the client's, probe an idle peer:
// a machine that vanished is noticed after 60 s of silence and three
// unanswered probes 10 s apart; and bytes sent to it that go unacknowledged
// for 90 s end the connection too.
TEST(KeepAlive, EveryConnectionProbesAnIdlePeer)
{
    net::TServerSocket server;
    RecordingReport report;
    server.setErrorReport(&report);
    server.Open();
    ASSERT_TRUE(server.Active());
    Probe probe;
    probe.open("127.0.0.1", server.listeningPort());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !probe.connects.empty() && server.ActiveConnections() == 1; }, kWaitMs));

    struct Option {
        const char *what;
        int level;
        int name;
        int value;
    };
    // The keepalive numbers add up to 60 + 3 × 10 = 90 seconds, the same span that the user
    // timeout of 90000 ms gives unacknowledged bytes. Changing one of them means looking at the
    // others.
    const Option options[] = {
        {"no delay for small messages", IPPROTO_TCP, TCP_NODELAY, 1},
        {"keepalive on", SOL_SOCKET, SO_KEEPALIVE, 1},
#ifndef _WIN32
        // Windows sets these but does not read most of them back.
        {"idle before the first probe (s)", IPPROTO_TCP, TCP_KEEPIDLE, 60},
        {"between probes (s)", IPPROTO_TCP, TCP_KEEPINTVL, 10},
        {"probes unanswered before it gives up", IPPROTO_TCP, TCP_KEEPCNT, 3},
        {"unacknowledged bytes given up after (ms)", IPPROTO_TCP, TCP_USER_TIMEOUT, 90000},
#endif
    };
    // Connections(0) is valid here because the wait above saw the server reach one connection.
    const std::pair<const char *, net::Connection *> ends[] = {
        {"server", server.Connections(0)}, {"client", probe.socket.Socket()}};
    for (const auto &[side, connection] : ends) {
        SCOPED_TRACE(side);
        // A negative descriptor means there is no socket to ask, and the options could not be
        // read.
        ASSERT_GE(connection->descriptor(), 0);
        for (const Option &option : options) {
            SCOPED_TRACE(option.what);
            EXPECT_EQ(testing_support::socketOption(static_cast<int>(connection->descriptor()),
                                                    option.level, option.name),
                      option.value);
        }
    }
    // Closed by hand while the report still exists: it is declared after the server, so it is
    // destroyed first.
    server.Close();
}

// A peer whose link goes dark (packets dropped, no FIN or RST) while bytes are
// on their way to it is given up on once they have gone unacknowledged for the
// user timeout, on either end: the server drops a participant it still sends
// lists to, and the client notices a host that went dark while its user types.
// The user timeout is shortened to a second here.
net::FlowLimits darkLimits(net::FlowLimits limits)
{
    limits.userTimeout = std::chrono::milliseconds(1000);
    return limits;
}

TEST(DarkPeer, TheServerDropsAPeerWhoseLinkWentDark)
{
    testing_support::VethLink link;
    if (!link.available())
        GTEST_SKIP() << link.why();
    net::TServerSocket server;
    RecordingReport report;
    server.setErrorReport(&report);
    // Set before Open(), so that the limits are in place when the laptop's connection is accepted.
    server.setLimits(darkLimits(net::FlowLimits::server()));
    std::vector<std::pair<std::string, net::Ending>> ended;
    QObject::connect(&server, &net::TServerSocket::connectionEnded, &server,
                     [&](std::uint64_t, const std::string &address, quint16,
                         const net::Ending &ending) { ended.emplace_back(address, ending); });
    server.Open();
    ASSERT_TRUE(server.Active());
    std::unique_ptr<testing_support::PlainPeer> laptop;
    link.onFarSide([&] {
        laptop = std::make_unique<testing_support::PlainPeer>(
            server.listeningPort(), 0, testing_support::VethLink::kNearAddress);
    });
    // Checked out here and not in the lambda, because a failed ASSERT returns only from the
    // function it stands in.
    ASSERT_TRUE(laptop->connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ActiveConnections() == 1; }, kWaitMs));

    ASSERT_TRUE(link.farEndDown());
    // Someone joined: the list goes to the laptop too, and is never acknowledged.
    ASSERT_TRUE(server.Connections(0)->sendList("6001\rlist\r\x1b"));
    // The wait is longer than usual because the kernel judges the user timeout when it
    // retransmits, so the end can come well after the one second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.empty(); }, 3 * kWaitMs));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, "10.77.0.2");
    EXPECT_EQ(ended[0].second.reason, net::EndReason::Failed);
    // The end must be reported as a failure with the time-out code, so that it can be told from a
    // participant who left in the ordinary way.
    EXPECT_EQ(ended[0].second.code, ETIMEDOUT);
    EXPECT_EQ(server.ActiveConnections(), 0);
    server.Close();
}

// The same with the roles turned: the listener sits on the far side and the client under test on
// the near one.
TEST(DarkPeer, TheClientNoticesAHostWhoseLinkWentDark)
{
    testing_support::VethLink link;
    if (!link.available())
        GTEST_SKIP() << link.why();
    QTcpServer host;
    link.onFarSide([&] {
        ASSERT_TRUE(host.listen(QHostAddress(testing_support::VethLink::kFarAddress), 0));
    });
    Probe probe;
    probe.socket.setLimits(darkLimits(net::FlowLimits::client()));
    probe.open("10.77.0.2", host.serverPort());
    // The host never takes the connection from its queue; being pending is enough, as the
    // handshake is complete by then.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !probe.connects.empty() && host.hasPendingConnections(); }, kWaitMs));

    ASSERT_TRUE(link.farEndDown());
    // The user says something: it is never acknowledged.
    ASSERT_TRUE(probe.socket.Socket()->send("1002\rAnn\rhello\r\x1b"));
    // Losing an established connection raises both events, one OnDisconnect and one OnError. A
    // failed attempt, as in the tests further up, raises only OnError.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.disconnects == 1; }, 3 * kWaitMs));
    EXPECT_FALSE(probe.socket.Active());
    ASSERT_EQ(probe.errors.size(), 1u);
    EXPECT_EQ(probe.errors[0].code, ETIMEDOUT);
}

} // namespace
