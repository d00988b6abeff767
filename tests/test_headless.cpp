// The real lanchat-server executable, started as a user starts it: with no
// display and no Qt platform in its environment. Raw TCP clients on 127.0.0.1
// speak the wire format to it; its log (standard output), its standard error
// and its exit status are checked.

#include "Texts.h"
#include "Big5.h"
#include "TestSupport.h"
#include "TlsSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

using big5::kHostMarker;
using big5::kHostSpeaker;
using big5::kSaid;
using testing_support::freePort;
using testing_support::hex;
using testing_support::kWaitMs;
using testing_support::Participant;
using testing_support::PlainPeer;
using testing_support::qbytes;
using testing_support::str;
using testing_support::waitUntil;
using testing_support::wire;

// Tries `attempt` again every few milliseconds, as QTRY_VERIFY does, for what
// gives no signal of its own.
bool retryUntil(const std::function<bool()> &attempt, int ms = kWaitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!attempt()) {
        if (elapsed.hasExpired(ms))
            return false;
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(10);
        waitUntil([&] { return !pause.isActive(); });
    }
    return true;
}

// The server's environment: the test's own, without anything that names a
// display or a Qt platform.
// The room's own certificate goes to a state folder of this test program's,
// made on the first start and kept by the later ones.
QString stateHome()
{
    static const QTemporaryDir state;
    return state.path();
}

QProcessEnvironment headlessEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("STATE_DIRECTORY"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome());
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// One run of the executable. Standard output is kept line by line.
class Server {
public:
    explicit Server(const QStringList &arguments, std::function<void()> inChild = {})
    {
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.setProgram(QStringLiteral(LANCHAT_SERVER));
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(headlessEnvironment());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_out += m_process.readAllStandardOutput().toStdString(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_err += m_process.readAllStandardError().toStdString(); });
        m_process.start();
    }

    ~Server()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
        m_err += m_process.readAllStandardError().toStdString();
        // The server writes to standard error only what it says itself (a
        // wrong command line, a port it cannot have); anything else there is
        // a warning of Qt's about something the server did wrong.
        std::size_t start = 0;
        for (std::size_t end; (end = m_err.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = m_err.substr(start, end - start);
            EXPECT_TRUE(line.starts_with("lanchat-server: ") || line.starts_with("Try '"))
                << "on its standard error: " << line;
        }
    }

    // Waits for the end; false when it did not end in time.
    bool waitForExit(int ms = kWaitMs)
    {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, ms);
    }
    int exitCode() const { return m_process.exitCode(); }
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    void signal(int signal) { ::kill(static_cast<pid_t>(m_process.processId()), signal); }

    // Complete lines of the log so far, without their time stamps (each is
    // checked to have one).
    std::vector<std::string> events() const
    {
        static const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = m_out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const QString line = QString::fromStdString(m_out.substr(start, end - start));
            const QRegularExpressionMatch match = stamp.match(line);
            out.push_back(match.hasMatch() ? match.captured(1).toStdString()
                                           : "<no time stamp> " + line.toStdString());
        }
        return out;
    }
    bool waitForEvent(const std::string &text, int ms = kWaitMs)
    {
        return waitUntil(
            [&] {
                const std::vector<std::string> all = events();
                return std::find(all.begin(), all.end(), text) != all.end();
            },
            ms);
    }
    bool waitForEvents(std::size_t count)
    {
        return waitUntil([&] { return events().size() >= count; });
    }

    const std::string &out() const { return m_out; }
    const std::string &err() const { return m_err; }

private:
    QProcess m_process;
    std::string m_out;
    std::string m_err;
};

std::string startLine(quint16 port)
{
    // In a namespace of its own the machine's name may not resolve, and then
    // no address is known; the port is always there.
    return "listening on port " + std::to_string(port) + " on every interface; ";
}

// Starts the server on a free port and waits for its start line.
std::unique_ptr<Server> startServer(quint16 &port, QStringList extra = {})
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        auto server = std::make_unique<Server>(
            QStringList{QStringLiteral("--port"), QString::number(port)} + extra);
        const bool started =
            waitUntil([&] { return !server->events().empty() || server->waitForExit(0); });
        if (started && !server->events().empty())
            return server;
        // Someone took the port in between: try another.
        if (server->err().find("Address already in use") == std::string::npos)
            return server;
    }
    return nullptr;
}

// The online-list item of a participant on 127.0.0.1, quoted as in the list.
std::string item(const std::string &nickname)
{
    return '"' + nickname + big5::kFrom + "127.0.0.1\"";
}

struct PortCase {
    const char *name;
    QStringList arguments;
    const char *shown; // what the error names
};

void PrintTo(const PortCase &c, std::ostream *os) { *os << c.name; }

class PortOption : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortOption, IsRefusedWithStatusTwoBeforeAnythingOpens)
{
    const PortCase &c = GetParam();
    Server server(c.arguments);
    ASSERT_TRUE(server.waitForExit());
    EXPECT_TRUE(server.exitedNormally());
    EXPECT_EQ(server.exitCode(), 2);
    EXPECT_EQ(server.out(), "") << "nothing is logged: it never started";
    EXPECT_TRUE(server.err().starts_with(std::string("lanchat-server: ") + c.shown))
        << server.err();
    EXPECT_NE(server.err().find("1 to 65535"), std::string::npos) << server.err();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortOption,
    ::testing::Values(PortCase{"zero", {"--port", "0"}, "invalid port '0'"},
                      PortCase{"past_65535", {"--port", "65536"}, "invalid port '65536'"},
                      PortCase{"letters", {"--port", "abc"}, "invalid port 'abc'"},
                      PortCase{"negative", {"--port", "-1"}, "invalid port '-1'"},
                      PortCase{"empty", {"--port", ""}, "invalid port ''"},
                      PortCase{"empty_after_equals", {"--port="}, "invalid port ''"},
                      PortCase{"plus_sign", {"--port", "+7878"}, "invalid port '+7878'"},
                      PortCase{"leading_blank", {"--port", " 7878"}, "invalid port ' 7878'"},
                      PortCase{"leading_zero", {"--port", "07878"}, "invalid port '07878'"},
                      PortCase{"hexadecimal", {"--port", "0x1EC6"}, "invalid port '0x1EC6'"},
                      PortCase{"far_too_long",
                               {"--port", "99999999999999999999"},
                               "invalid port '99999999999999999999'"},
                      PortCase{"missing", {"--port"}, "--port needs a port number"}),
    [](const ::testing::TestParamInfo<PortCase> &info) { return info.param.name; });

// The top of the range is a port like any other: the server listens on it and
// a participant joins there.
TEST(HeadlessServer, TheTopPortIsTaken)
{
    Server server({"--port", "65535"});
    ASSERT_TRUE(waitUntil([&] { return !server.events().empty() || server.waitForExit(0); }))
        << server.err();
    ASSERT_FALSE(server.events().empty()) << server.err();
    EXPECT_TRUE(server.events()[0].starts_with(startLine(65535))) << server.events()[0];
    Participant ann(65535);
    ASSERT_TRUE(ann.waitConnected());
    ann.send(wire({"1001", "Ann"}));
    EXPECT_TRUE(ann.waitForText(wire({"6001", item("Ann")})));
}

TEST(HeadlessServer, OtherWrongArgumentsAreStatusTwo)
{
    for (const QStringList &arguments :
         {QStringList{"--colour"}, QStringList{"7878"}, QStringList{"--port", "7878", "x"},
          QStringList{"--history"}, QStringList{"--history", "-1"}, QStringList{"--history=1001"},
          QStringList{"--history", "05"}, QStringList{"--history", "ten"}}) {
        Server server(arguments);
        ASSERT_TRUE(server.waitForExit());
        EXPECT_EQ(server.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(server.out(), "");
        EXPECT_TRUE(server.err().starts_with("lanchat-server: ")) << server.err();
    }
}

// The options of the room's announcement: a name, interfaces, or none at all.
TEST(HeadlessServer, AnnouncementOptions)
{
    for (const QStringList &arguments :
         {QStringList{"--name"}, QStringList{"--name="}, QStringList{"--interface"},
          QStringList{"--name", QString(64, u'x')}}) {
        Server server(arguments);
        ASSERT_TRUE(server.waitForExit());
        EXPECT_EQ(server.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(server.out(), "");
        EXPECT_TRUE(server.err().starts_with("lanchat-server: --name") ||
                    server.err().starts_with("lanchat-server: --interface") ||
                    server.err().starts_with("lanchat-server: the room's name"))
            << server.err();
    }
    // An interface the machine does not have is a typo: refused with the
    // names it has (this suite's own network holds only lo).
    for (const QStringList &arguments :
         {QStringList{"--interface", "typo0"}, QStringList{"--interface=lo,typo0"}}) {
        Server server(arguments);
        ASSERT_TRUE(server.waitForExit());
        EXPECT_EQ(server.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(server.err().starts_with(
            "lanchat-server: no interface 'typo0' on this machine (it has lo"))
            << server.err();
    }
    // Taken, and not announced: not a word of it in the log.
    const quint16 port = testing_support::freePort();
    Server plain({"--port", QString::number(port), "--no-announce", "--name=小明的房間",
                  "--interface", "lo", "--interface=lo"});
    ASSERT_TRUE(plain.waitForEvents(1));
    Participant ann(port);
    ASSERT_TRUE(ann.waitConnected());
    ann.send(wire({"1001", "Ann"}));
    ASSERT_TRUE(plain.waitForEvent("join: connection 1 (\"Ann\" from 127.0.0.1)"));
    for (const std::string &event : plain.events())
        EXPECT_EQ(event.find("announce"), std::string::npos) << event;
    plain.signal(SIGTERM);
    ASSERT_TRUE(plain.waitForExit());
    EXPECT_EQ(plain.exitCode(), 0);
}

// --history sets how many of the last lines a late joiner gets; 0 none.
TEST(HeadlessServer, HistoryOptionSetsTheLinesALateJoinerGets)
{
    for (const auto &[lines, expected] : {std::pair{"0", 0}, std::pair{"1", 1}, std::pair{"1000", 2}}) {
        SCOPED_TRACE(lines);
        const quint16 port = testing_support::freePort();
        Server server({"--port", QString::number(port), "--no-announce", "--history", lines});
        ASSERT_TRUE(server.waitForEvents(1));
        Participant ann(port);
        ASSERT_TRUE(ann.join("Ann"));
        ann.send(wire({"1002", "Ann", "one"}) + wire({"1002", "Ann", "two"}));
        ASSERT_TRUE(ann.waitForText("Ann" + kSaid + "two"));
        Participant bob(port);
        ASSERT_TRUE(bob.join("Bob"));
        ann.send(wire({"1002", "Ann", "now"}));
        ASSERT_TRUE(bob.waitForText("Ann" + kSaid + "now"));
        // The count line, then the lines it counts, then the line said now.
        const std::size_t shown = expected == 0 ? 0 : expected + 1;
        EXPECT_EQ(bob.arrived().lines.size(), shown + 1);
        if (expected > 0) {
            EXPECT_EQ(bob.arrived().lines.front(), protocol::historyCountText(expected));
        }
    }
}

TEST(HeadlessServer, HelpAndVersionGoToStandardOutput)
{
    Server help({"--help"});
    ASSERT_TRUE(help.waitForExit());
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.out().starts_with("Usage: lanchat-server [--port N] [--quiet] [--name NAME] [--interface IF]...\n"))
        << help.out();
    EXPECT_EQ(help.err(), "");

    Server version({"--version"});
    ASSERT_TRUE(version.waitForExit());
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(version.out().starts_with("lanchat-server ")) << version.out();
}

TEST(HeadlessServer, BusyPortIsOneSentenceAndStatusOne)
{
    quint16 port = 0;
    const std::unique_ptr<Server> first = startServer(port);
    ASSERT_TRUE(first) << "no server started";

    Server second({"--port", QString::number(port)});
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(second.err(), "lanchat-server: cannot listen on port " + std::to_string(port) +
                                ": Address already in use\n");
    EXPECT_EQ(second.out(), "");

    Participant stillThere(port);
    EXPECT_TRUE(stillThere.waitConnected()) << "the first server keeps its port";
}

// Two participants join, talk and leave; the log tells each event, with
// nicknames in UTF-8.
TEST(HeadlessServer, RoomOfTwoJoinsTalksLeavesAndIsLogged)
{
    quint16 port = 0;
    const std::unique_ptr<Server> server = startServer(port);
    ASSERT_TRUE(server) << "no server started";
    // The start line, where the control socket is (in the runtime folder
    // the suite's main gives), then why the room is not announced (this
    // suite's programs have no D-Bus system bus: the suite's main).
    ASSERT_TRUE(server->waitForEvents(3));
    ASSERT_EQ(server->events().size(), 3u);
    EXPECT_TRUE(server->events()[0].starts_with(startLine(port))) << server->events()[0];
    EXPECT_TRUE(server->events()[1].starts_with("control socket at ") &&
                server->events()[1].ends_with("/lanchat-server/control (lanchat-server ctl)"))
        << server->events()[1];

    Participant ann(port);
    ASSERT_TRUE(ann.waitConnected());
    ann.send(wire({"1001", "Ann"}));
    ASSERT_TRUE(ann.waitForText(wire({"6001", item("Ann")})));

    Participant ming(port);
    ASSERT_TRUE(ming.waitConnected());
    ming.send(wire({"1001", big5::kMing}));
    const std::string both = wire({"6001", item("Ann") + '\n' + item(big5::kMing)});
    ASSERT_TRUE(ann.waitForText(both)) << hex(ann.received());
    ASSERT_TRUE(ming.waitForText(both)) << hex(ming.received());

    ann.send(wire({"1002", "Ann", "hello"}));
    ming.send(wire({"1002", big5::kMing, big5::kHello}));
    for (Participant *client : {&ann, &ming}) {
        EXPECT_TRUE(client->waitForText(wire({"6002", "Ann" + kSaid + "hello"})));
        EXPECT_TRUE(client->waitForText(wire({"6002", big5::kMing + kSaid + big5::kHello})));
    }

    ming.send(wire({"1003"}));
    EXPECT_TRUE(ming.waitClosed());
    // The others hear that the leaver is gone.
    EXPECT_TRUE(waitUntil([&] {
        return ann.received().ends_with(wire({"6001", item("Ann")}));
    })) << hex(ann.received());
    ann.send(wire({"1003"}));
    EXPECT_TRUE(ann.waitClosed());

    ASSERT_TRUE(server->waitForEvent("leave: connection 1 (\"Ann\" from 127.0.0.1)"));
    // In the private network of this suite (as root) there is no interface
    // but loopback, which comes first; elsewhere there is no bus.
    const std::string notAnnounced = server->events()[2];
    EXPECT_TRUE(notAnnounced == "not announced on the LAN: no network interface to announce the "
                                "room on: none is up with an IPv4 address" ||
                notAnnounced == "not announced on the LAN: there is no D-Bus system bus to reach "
                                "the Avahi daemon through")
        << notAnnounced;
    const std::vector<std::string> expected = {
        server->events()[0],
        server->events()[1],
        notAnnounced,
        "join: connection 1 (\"Ann\" from 127.0.0.1)",
        "join: connection 2 (\"小明\" from 127.0.0.1)",
        "leave: connection 2 (\"小明\" from 127.0.0.1)",
        "leave: connection 1 (\"Ann\" from 127.0.0.1)",
    };
    EXPECT_EQ(server->events(), expected);
    EXPECT_EQ(server->err(), "");

    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_EQ(server->exitCode(), 0);
}

// Nobody is the host: the host's mark is refused as a nickname, and a line
// that names the host's text as its speaker goes out under the sender's join.
// What the window would put in its error box is logged.
TEST(HeadlessServer, NobodyIsTheHostAndErrorsAreLogged)
{
    quint16 port = 0;
    const std::unique_ptr<Server> server = startServer(port);
    ASSERT_TRUE(server) << "no server started";

    Participant bob(port);
    ASSERT_TRUE(bob.waitConnected());
    bob.send(wire({"1001", kHostMarker + "Bob"}));
    ASSERT_TRUE(server->waitForEvent("join refused: connection 1 (\"[站長]Bob\" from 127.0.0.1): "
                                     "that nickname is kept for a host, and this room has none"));
    bob.send(wire({"1001", "Bob" + big5::kFrom + "10.77.0.9"}));
    ASSERT_TRUE(server->waitForEvent("join refused: connection 1 (\"Bob  來自:10.77.0.9\" from "
                                     "127.0.0.1): a nickname may not hold the online list's "
                                     "separator"));
    bob.send(wire({"1001", std::string(300, 'b')}));
    ASSERT_TRUE(server->waitForEvent("join refused: connection 1 (\"" + std::string(256, 'b') +
                                     "\" from 127.0.0.1): the nickname is longer than 256 bytes"));
    bob.send(wire({"1001", "Bob"}));
    bob.send(wire({"1002", kHostSpeaker, "I am the host"}));
    ASSERT_TRUE(bob.waitForText(wire({"6002", "Bob" + kSaid + "I am the host"})))
        << hex(bob.received());
    EXPECT_EQ(bob.received().find(kHostMarker), std::string::npos) << hex(bob.received());

    // A say without its line is dropped without a word, so it logs nothing.
    bob.send(wire({"abc"}) + wire({"1002", "Bob"}) + wire({"1001"}) +
             wire({"1001", "Line\nbreak"}));
    ASSERT_TRUE(server->waitForEvent("join: connection 1 (\"Line\\x0abreak\" from 127.0.0.1)"));
    const std::vector<std::string> events = server->events();
    const std::vector<std::string> tail(events.end() - 3, events.end());
    const std::vector<std::string> expected = {
        "error: connection 1 (\"Bob\" from 127.0.0.1): 'abc' is not a valid integer value",
        "error: connection 1 (\"Bob\" from 127.0.0.1): List index out of bounds (1)",
        "join: connection 1 (\"Line\\x0abreak\" from 127.0.0.1)",
    };
    EXPECT_EQ(tail, expected);
}

// However a connection ends, the log tells it once, with the reason.
TEST(HeadlessServer, EveryEndOfAConnectionIsLoggedOnceWithItsReason)
{
    struct Case {
        const char *name;
        std::function<void(Participant &)> end;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"leave",
         [](Participant &c) {
             c.send(wire({"1001", "Ann"}) + wire({"1003"}));
         },
         "leave: connection 1 (\"Ann\" from 127.0.0.1)"},
        {"peer closes",
         [](Participant &c) {
             c.send(wire({"1001", big5::kMing}));
             c.close();
         },
         "connection 2 (\"小明\" from 127.0.0.1) closed by the peer"},
        {"no end of message", [](Participant &c) { c.send(std::string(70000, 'x')); },
         "connection 3 (from 127.0.0.1) cut: more than 65536 bytes without an end of message"},
    };
    quint16 port = 0;
    const std::unique_ptr<Server> server = startServer(port);
    ASSERT_TRUE(server) << "no server started";
    for (const Case &c : cases) {
        Participant client(port);
        ASSERT_TRUE(client.waitConnected()) << c.name;
        c.end(client);
        EXPECT_TRUE(client.waitClosed()) << c.name;
        EXPECT_TRUE(server->waitForEvent(c.logged)) << c.name << "\n" << server->out();
    }
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    const std::vector<std::string> events = server->events();
    for (const std::string connection : {"connection 1 ", "connection 2 ", "connection 3 "})
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const std::string &e) {
                                    return e.find(connection) != std::string::npos &&
                                           !e.starts_with("join: ");
                                }),
                  1)
            << connection << "\n"
            << server->out();
}

TEST(HeadlessServer, LeaveOfAConnectionThatNeverJoinedIsLogged)
{
    quint16 port = 0;
    const std::unique_ptr<Server> server = startServer(port);
    ASSERT_TRUE(server) << "no server started";
    Participant stranger(port);
    ASSERT_TRUE(stranger.waitConnected());
    stranger.send(wire({"1003"}));
    EXPECT_TRUE(stranger.waitClosed());
    EXPECT_TRUE(server->waitForEvent("leave: connection 1 (from 127.0.0.1)")) << server->out();
}

// Waits until the server answers on `port`, for a server whose log cannot be
// watched; null when it ended first or never answered.
std::unique_ptr<Participant> connectWhenListening(Server &server, quint16 port)
{
    std::unique_ptr<Participant> client;
    const bool answered = retryUntil([&] {
        client = std::make_unique<Participant>(port);
        return client->waitConnected() || server.waitForExit(0);
    });
    return answered && client->waitConnected() ? std::move(client) : nullptr;
}

// The room outlives whoever reads its log: its standard output is a pipe
// whose reader went away before the first line.
TEST(HeadlessServer, RoomGoesOnWhenItsLogHasNoReader)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); // neither end stays open in the server but its output
    const quint16 port = freePort();
    Server server({"--port", QString::number(port)}, [fds] { ::dup2(fds[1], STDOUT_FILENO); });
    ::close(fds[0]);
    ::close(fds[1]);

    for (const char *name : {"Ann", "Bob"}) {
        const std::unique_ptr<Participant> client = connectWhenListening(server, port);
        ASSERT_TRUE(client) << "the server ended: " << server.err();
        client->send(wire({"1001", name}));
        EXPECT_TRUE(client->waitForText(wire({"6001", item(name)})));
        client->send(wire({"1003"}));
        EXPECT_TRUE(client->waitClosed());
    }
    server.signal(SIGTERM);
    ASSERT_TRUE(server.waitForExit());
    EXPECT_TRUE(server.exitedNormally());
    EXPECT_EQ(server.exitCode(), 0);
}

TEST(HeadlessServer, QuietKeepsTheStartLineAndErrorsOnly)
{
    quint16 port = 0;
    const std::unique_ptr<Server> server = startServer(port, {QStringLiteral("--quiet")});
    ASSERT_TRUE(server) << "no server started";

    Participant ann(port);
    ASSERT_TRUE(ann.waitConnected());
    ann.send(wire({"1001", "Ann"}) + wire({"abc"}) + wire({"1003"}));
    ASSERT_TRUE(ann.waitClosed());
    ASSERT_TRUE(server->waitForEvents(2));

    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_EQ(server->exitCode(), 0);
    const std::vector<std::string> events = server->events();
    ASSERT_EQ(events.size(), 2u) << server->out();
    EXPECT_TRUE(events[0].starts_with(startLine(port))) << events[0];
    EXPECT_EQ(events[1], "error: connection 1 (\"Ann\" from 127.0.0.1): 'abc' is not a valid integer value");
}

// A stop signal with a participant connected: the participant sees the
// connection end, the program exits with status 0, and the stop line is the
// last thing it writes.
TEST(HeadlessServer, StopSignalClosesEveryConnectionAndExitsZero)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        quint16 port = 0;
        const std::unique_ptr<Server> server = startServer(port);
        ASSERT_TRUE(server) << "no server started";
        Participant lurker(port); // connected, never joined
        ASSERT_TRUE(lurker.waitConnected());
        Participant ann(port);
        ASSERT_TRUE(ann.waitConnected());
        ann.send(wire({"1001", "Ann"}));
        // Both are the server's now: the lurker came first, and connections
        // are accepted in order. (It is sent nothing: until its first bytes
        // say plain or TLS, nothing would suit it.)
        ASSERT_TRUE(ann.waitForText(wire({"6001", item("Ann")})));

        server->signal(signal);
        EXPECT_TRUE(ann.waitClosed());
        EXPECT_TRUE(lurker.waitClosed());
        ASSERT_TRUE(server->waitForExit());
        EXPECT_TRUE(server->exitedNormally());
        EXPECT_EQ(server->exitCode(), 0);

        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        const std::vector<std::string> events = server->events();
        ASSERT_GE(events.size(), 4u);
        const std::vector<std::string> tail(events.end() - 4, events.end());
        const std::vector<std::string> expected = {
            "stopping on " + name + ": no new connections; closing 2 connections",
            "connection 1 (from 127.0.0.1) closed by the server",
            "connection 2 (\"Ann\" from 127.0.0.1) closed by the server",
            "stopped",
        };
        EXPECT_EQ(tail, expected);
        EXPECT_TRUE(server->out().ends_with("stopped\n")) << "nothing after the stop line";
        EXPECT_EQ(server->err(), "");

        Participant late(port);
        EXPECT_TRUE(late.waitClosed()) << "nothing listens any more";
    }
}

// A participant that never reads keeps bytes queued: the stop waits for them
// only within its bound and then cuts that connection, and a second signal
// does not wait at all.
class StalledReader : public PlainPeer {
public:
    // A small window and small segments keep what the system buffers for
    // this peer at the server small (about 100 kB on loopback, against over a
    // megabyte with loopback's usual segments), so that what the server queues
    // beyond it is certain.
    explicit StalledReader(quint16 port) : PlainPeer(port, 536) {}
};

// A room whose stop has bytes to wait for: a talker's lines back up the stalled
// reader's queue at the server. 600 kB in all, well below the server's cap on
// what it queues for one connection; once 200 kB have come back to the talker
// they are queued for the reader as well, far more than the system buffers.
class StopWithAStalledReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = startServer(port);
        ASSERT_TRUE(server) << "no server started";
        reader = std::make_unique<StalledReader>(port);
        ASSERT_TRUE(reader->connected());
        talker = std::make_unique<Participant>(port);
        ASSERT_TRUE(talker->waitConnected());
        ASSERT_TRUE(reader->send(wire({"1001", "Stalled"})));
        talker->send(wire({"1001", "Talker"}));
        const std::string text(4000, 'x');
        for (int i = 0; i < 150; ++i)
            talker->send(wire({"1002", "Talker", std::to_string(i) + text}));
        ASSERT_TRUE(talker->waitForText(wire({"6002", "Talker" + kSaid + "49" + text})));
    }

    quint16 port = 0;
    std::unique_ptr<Server> server;
    std::unique_ptr<StalledReader> reader;
    std::unique_ptr<Participant> talker;
};

TEST_F(StopWithAStalledReader, CutsItWithinItsBound)
{
    server->signal(SIGTERM);
    EXPECT_TRUE(talker->waitClosed());
    ASSERT_TRUE(server->waitForExit());
    EXPECT_EQ(server->exitCode(), 0);
    const std::vector<std::string> events = server->events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 4],
              "stopping on SIGTERM: no new connections; closing 2 connections");
    EXPECT_TRUE(events[events.size() - 3].starts_with(
        "connection 1 (\"Stalled\" from 127.0.0.1) cut at the stop with "))
        << events[events.size() - 3];
    EXPECT_EQ(events[events.size() - 2],
              "connection 2 (\"Talker\" from 127.0.0.1) closed by the server");
    EXPECT_EQ(events.back(), "stopped; 1 connection was cut with bytes still unsent");
}

TEST_F(StopWithAStalledReader, SecondSignalEndsAtOnce)
{
    server->signal(SIGTERM);
    ASSERT_TRUE(
        server->waitForEvent("stopping on SIGTERM: no new connections; closing 2 connections"));
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_FALSE(server->exitedNormally()) << "ended by the signal itself";
    const std::vector<std::string> events = server->events();
    EXPECT_NE(events.back().substr(0, 7), "stopped");
}

// While the stop waits for a reader that is behind, a peer that goes on
// talking is read and ignored: all it writes is taken, and it is closed in
// order, not reset over bytes left unread.
TEST(HeadlessServer, StopTakesWhatAPeerStillSendsAndClosesItInOrder)
{
    quint16 port = 0;
    const std::unique_ptr<Server> server = startServer(port);
    ASSERT_TRUE(server) << "no server started";
    StalledReader reader(port);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send(wire({"1001", "Stalled"})));
    PlainPeer late(port);
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(late.send(wire({"1001", "Late"})));
    Participant talker(port);
    ASSERT_TRUE(talker.waitConnected());
    talker.send(wire({"1001", "Talker"}));
    // About 240 kB for the reader: more than the system buffers for it, less
    // than the mark above which the server reads from nobody.
    const std::string text(4000, 'x');
    for (int i = 0; i < 60; ++i)
        talker.send(wire({"1002", "Talker", std::to_string(i) + text}));
    // The late peer keeps up meanwhile, so that nothing is left for it at the stop.
    const std::string last = wire({"6002", "Talker" + kSaid + "59" + text});
    ASSERT_TRUE(waitUntil([&] {
        late.readAvailable();
        return late.received().find(last) != std::string::npos &&
               talker.received().find(last) != std::string::npos;
    }));

    server->signal(SIGTERM);
    ASSERT_TRUE(
        server->waitForEvent("stopping on SIGTERM: no new connections; closing 3 connections"));
    // A megabyte: far more than the server's socket and the system would hold
    // unread.
    const std::string line = wire({"1002", "Late", std::string(1000, 'y')});
    bool sent = true;
    for (int i = 0; sent && i < 1000; ++i)
        sent = late.send(line);
    EXPECT_TRUE(sent);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_EQ(server->exitCode(), 0);
    EXPECT_EQ(server->events().back(), "stopped; 1 connection was cut with bytes still unsent");
    EXPECT_FALSE(late.readAvailable());
    EXPECT_FALSE(late.wasReset());
}

// The room's certificate: made on the first start in the state folder, 0600,
// the same at the next start, its fingerprint in the start line. With a
// password, a participant with TLS and the password joins; a plain one is
// told why it is refused, and the log says so.
TEST(HeadlessServer, TlsWithAPasswordAndTheCertificateOfItsOwn)
{
    QTemporaryDir folder;
    const std::string passwordFile = folder.path().toStdString() + "/password";
    {
        std::FILE *file = std::fopen(passwordFile.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("open sesame\n", file);
        std::fclose(file);
    }
    std::string fingerprint;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        quint16 port = 0;
        const std::unique_ptr<Server> server =
            startServer(port, {QStringLiteral("--password-file"), QString::fromStdString(passwordFile)});
        ASSERT_TRUE(server) << "no server started";
        const std::string first = server->events()[0];
        const std::size_t at = first.find("; TLS certificate ");
        ASSERT_NE(at, std::string::npos) << first;
        const std::string shown = first.substr(at + 18);
        static const QRegularExpression form(QStringLiteral("^[0-9A-F]{4}( [0-9A-F]{4}){15}$"));
        EXPECT_TRUE(form.match(QString::fromStdString(shown)).hasMatch()) << shown;
        if (start == 0)
            fingerprint = shown;
        EXPECT_EQ(shown, fingerprint);
        for (const char *file : {"/lanchat-server/tls-cert.pem", "/lanchat-server/tls-key.pem"}) {
            struct stat info {};
            ASSERT_EQ(::stat((stateHome().toStdString() + file).c_str(), &info), 0) << file;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }

        testing_support::TlsParticipant ann(port, fingerprint, "open sesame");
        ASSERT_TRUE(ann.join("Ann"));
        Participant old(port);
        ASSERT_TRUE(old.waitConnected());
        old.send(wire({"1001", "Old"}));
        ASSERT_TRUE(old.waitClosed());
        EXPECT_EQ(hex(old.received()),
                  hex(wire({"6002", std::string(protocol::kPlainRefusedForPassword)})));
        EXPECT_TRUE(server->waitForEvent(
            "connection 2 (from 127.0.0.1) refused: a plain connection, and this room takes TLS only"));
        EXPECT_EQ(server->out().find("open sesame"), std::string::npos);
        server->signal(SIGTERM);
        ASSERT_TRUE(server->waitForExit());
        EXPECT_EQ(server->exitCode(), 0);
    }
}

// --- Keeping order from the server's machine: lanchat-server ctl ------------

struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// `lanchat-server ctl --control PATH arguments...`, to its end; `inChild` runs
// in the child before it starts (another user, say).
// `program` is lanchat-server unless given (a copy another user may run).
CtlRun ctl(const QString &path, const QStringList &arguments, std::function<void()> inChild = {},
           const QString &program = QStringLiteral(LANCHAT_SERVER))
{
    QProcess process;
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.setProcessEnvironment(headlessEnvironment());
    process.start(program,
                  QStringList{QStringLiteral("ctl"), QStringLiteral("--control"), path} +
                      arguments);
    CtlRun run;
    if (!process.waitForFinished(kWaitMs))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

struct ControlSocketTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        server =
            startServer(port, {QStringLiteral("--control"), path, QStringLiteral("--no-announce")});
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->waitForEvent("control socket at " + path.toStdString() +
                                         " (lanchat-server ctl)"));
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("ctl"));
    quint16 port = 0;
    std::unique_ptr<Server> server;
};

TEST_F(ControlSocketTest, CommandsDoWhatTheySayAndRefuseWhatTheyCannot)
{
    struct stat status {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    Participant ann(port);
    ASSERT_TRUE(ann.join("Ann"));
    Participant bob(port, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(bob.join("Bob"));
    // Two codes of Big5 that show as one character, "═", on two machines:
    // one name on screen, two participants.
    Participant first(port);
    ASSERT_TRUE(first.join("\xF9\xF9"));
    Participant second(port, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(second.join("\xA2\xA4"));

    struct Step {
        QStringList arguments;
        int status;
        // What its standard output (status 0) or error (otherwise) holds.
        std::vector<std::string> says;
    };
    const Step steps[] = {
        {{"list"},
         0,
         {"4 participants; the room is open", "\"Ann\" from 127.0.0.1", "\"Bob\" from 127.0.0.2"}},
        {{"kick", "Nobody"}, 1, {"no participant \"Nobody\" in the room"}},
        {{"kick", "═"},
         1,
         {"\"═\" is ambiguous", "from 127.0.0.1", "from 127.0.0.2", "nothing was done"}},
        {{"mute", "Ann"}, 0, {"muted \"Ann\" (127.0.0.1)"}},
        {{"mute", "Ann"}, 1, {"\"Ann\" (127.0.0.1) is muted already"}},
        {{"unmute", "Ann"}, 0, {"\"Ann\" (127.0.0.1) may speak again"}},
        {{"unmute", "Ann"}, 1, {"is not muted"}},
        {{"lock"}, 0, {"locked the room"}},
        {{"lock"}, 1, {"the room is locked already"}},
        {{"unlock"}, 0, {"unlocked the room"}},
        {{"unlock"}, 1, {"the room is not locked"}},
        {{"ban", "Bob", "10m", "spam"},
         0,
         {"banned 127.0.0.2 for 10 minutes and sent \"Bob\" out of the room"}},
        {{"bans"}, 0, {"127.0.0.2  \"Bob\"  10 min left"}},
        {{"unban", "127.0.0.2"}, 0, {"lifted the ban on 127.0.0.2"}},
        {{"unban", "127.0.0.2"}, 1, {"127.0.0.2 is not banned"}},
        {{"bans"}, 0, {"no bans"}},
        {{"kick", "Ann", "too", "loud"}, 0, {"sent \"Ann\" (127.0.0.1) out of the room"}},
        {{"frob"}, 2, {"unknown command 'frob'", "Usage: lanchat-server ctl"}},
        {{"ban", "Ann", "10x"}, 2, {"invalid length '10x'"}},
        {{"unban", "Ann"}, 2, {"'Ann' is no IPv4 address"}},
        {{"kick"}, 2, {"'kick' needs a nickname"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.arguments.join(u' ').toStdString());
        const CtlRun run = ctl(path, step.arguments);
        EXPECT_EQ(run.status, step.status) << run.out << run.err;
        const std::string &said = step.status == 0 ? run.out : run.err;
        for (const std::string &text : step.says)
            EXPECT_NE(said.find(text), std::string::npos) << said;
    }

    // What the peers read: old programs speaking raw bytes, each told before
    // its connection ends.
    ASSERT_TRUE(ann.waitClosed());
    ASSERT_TRUE(bob.waitClosed());
    const std::string said = big5::kHostSpeaker + kSaid;
    EXPECT_EQ(ann.arrived().lines.back(),
              said + "\xA4\x77\xBD\xD0 Ann \xC2\xF7\xB6\x7D\xB2\xE1\xA4\xD1\xAB\xC7\xA1\x5D\xB2\x7A"
                     "\xA5\xD1\xA1\x47too loud\xA1\x5E");
    // The ban is of the address: the other participant at it goes too, each
    // told to everyone.
    const std::vector<std::string> &bobs = bob.arrived().lines;
    EXPECT_TRUE(std::any_of(bobs.begin(), bobs.end(), [&](const std::string &line) {
        return line.starts_with(said + "\xA4\x77\xBD\xD0 Bob ");
    }));
    EXPECT_TRUE(second.waitClosed());
    EXPECT_TRUE(second.arrived().lines.back().starts_with(said + "\xA4\x77\xBD\xD0 \xA2\xA4 "));
    EXPECT_TRUE(first.connected());

    // Every order is in the log, with its reason.
    for (const std::string &event : {
             std::string("mute: connection 1 (\"Ann\" from 127.0.0.1)"),
             std::string("unmute: connection 1 (\"Ann\" from 127.0.0.1)"),
             std::string("room locked: joins are refused"),
             std::string("room unlocked"),
             std::string("ban: 127.0.0.2 for 10 minutes, connection 2 (\"Bob\" from 127.0.0.2), "
                         "reason \"spam\""),
             std::string("unban: 127.0.0.2"),
             std::string("kick: connection 1 (\"Ann\" from 127.0.0.1), reason \"too loud\""),
         })
        EXPECT_TRUE(server->waitForEvent(event)) << event;

    // Gone with the server.
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(ctl(path, {QStringLiteral("list")}).status, 1);
}

// A peer of another user is refused by its credentials, whatever the file's
// mode lets through: the socket is opened to everyone here, and a ctl run as
// nobody (65534) is turned away.
TEST_F(ControlSocketTest, AnotherUsersOrdersAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run ctl as a second user";
    ASSERT_EQ(::chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0666), 0);
    // The build folder may be one that user cannot enter (a clone in a
    // private temporary folder): it runs a copy of the program beside the
    // socket.
    const QString program = folder.filePath(QStringLiteral("lanchat-server"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LANCHAT_SERVER), program));
    ASSERT_EQ(::chmod(program.toLocal8Bit().constData(), 0755), 0);
    const CtlRun run = ctl(
        path, {QStringLiteral("lock")},
        [] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        },
        program);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("refused: only the user lanchat-server runs as, or root"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(server->waitForEvent(
        "control socket: refused a peer of user 65534, neither the server's own user nor root"));
    // Nothing was done: the owner's own list says the room is open.
    EXPECT_NE(ctl(path, {QStringLiteral("list")}).out.find("the room is open"), std::string::npos);
}

} // namespace
