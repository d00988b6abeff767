// The chat server over real TCP on 127.0.0.1: raw clients write the wire format
// byte for byte to a TServerSocket and ChatServer that run in this test's event
// loop, and everything they receive is kept and taken apart afterwards.

#include "ChatServer.h"
#include "History.h"
#include "JunkCounter.h"
#include "OnlineList.h"
#include "Protocol.h"
#include "Room.h"
#include "Texts.h"
#include "ServerSocket.h"
#include "SocketCalls.h"
#include "Big5.h"
#include "Extension.h"
#include "TestSupport.h"
#include "TlsSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using protocol::Fields;
using testing_support::hex;
using testing_support::kWaitMs;
using testing_support::Participant;
using testing_support::PlainPeer;
using testing_support::RecordingReport;
using testing_support::settle;
using testing_support::waitUntil;
using testing_support::wire;
using testing_support::ManualTlsPeer;
using testing_support::TlsParticipant;

using big5::kFrom;
using big5::kSaid;
const std::string kHost = big5::kHostSpeaker;
const std::string kLoopback = "127.0.0.1";

// prefix followed by n in decimal.
std::string numbered(std::string_view prefix, std::size_t n)
{
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// `bytes`, n times over.
std::string repeated(std::size_t n, std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += bytes;
    return out;
}

// What a test expects to receive, in a form that reads well when it differs:
// "6001 [Ann|Bob]" for an online list of participants on 127.0.0.1 and
// "6002 Ann說: hi" for a chat line.
std::string list(const std::vector<std::string> &names)
{
    std::string out = "6001 [";
    for (const std::string &name : names)
        out += (out.back() == '[' ? "" : "|") + name;
    return out + "]";
}

std::string line(const std::string &speaker, const std::string &text)
{
    return "6002 " + speaker + kSaid + text;
}

// A received message in the form list() and line() give: an item of the
// online list that is not of a participant on 127.0.0.1 shows whole, in <>.
// With `sortedNames`, the list's items in sorted order.
std::string summary(const Fields &message, bool sortedNames = false)
{
    if (message.empty() || message[0] != "6001") {
        std::string out;
        for (const std::string &f : message)
            out += (out.empty() ? "" : " ") + f;
        return out;
    }
    std::vector<std::string> items =
        protocol::readOnlineList(message.size() > 1 ? message[1] : std::string());
    if (sortedNames)
        std::sort(items.begin(), items.end());
    const std::string suffix = kFrom + kLoopback;
    std::vector<std::string> names;
    for (const std::string &item : items)
        names.push_back(item.ends_with(suffix) ? item.substr(0, item.size() - suffix.size())
                                               : "<" + item + ">");
    return list(names) + (message.size() > 2 ? " +fields" : "");
}

std::vector<std::string> summariesOf(const std::vector<Fields> &messages)
{
    std::vector<std::string> out;
    for (const Fields &message : messages)
        out.push_back(summary(message));
    return out;
}

// What a participant (or a plain peer) received, from message `from` on, in
// the form list() and line() give.
template <typename Peer>
std::vector<std::string> summaries(const Peer &peer, std::size_t from = 0)
{
    return summariesOf(peer.arrived().messages(from));
}

// How a connection ended, as the server socket tells it, with the figure of
// the limit that ended it: "unsent cap 1048576", "took nothing for 60000 ms",
// "receive limit 65536", "failed 104", "peer closed".
std::string endingOf(const net::Ending &ending)
{
    switch (ending.reason) {
    case net::EndReason::Open:
        return "open";
    case net::EndReason::Left:
        return "left";
    case net::EndReason::PeerClosed:
        return "peer closed";
    case net::EndReason::Failed:
        return "failed " + std::to_string(ending.code);
    case net::EndReason::UnsentCap:
        return "unsent cap " + std::to_string(ending.limits.maxUnsentBytes);
    case net::EndReason::Stalled:
        return "took nothing for " + std::to_string(ending.limits.stallTimeout.count()) + " ms";
    case net::EndReason::ReceiveLimit:
        return "receive limit " + std::to_string(ending.receiveLimit);
    case net::EndReason::Flood:
        return "flood";
    case net::EndReason::Closed:
        return "closed";
    case net::EndReason::Handshake:
        return "handshake " + std::to_string(ending.code);
    case net::EndReason::PlainRefused:
        return "plain refused";
    case net::EndReason::Refused:
        return "refused " + std::to_string(ending.code);
    }
    return "?";
}

// A server and its chat in this test's event loop, the clients connected to
// it, and every connection end the server announced: what ChatServerTest's
// tests share, and a room of its own for each case of a table.
class RoomRig {
public:
    struct Ended {
        std::uint64_t id;
        std::string address;
        quint16 port;
        // How it ended, as endingOf() shows it.
        std::string reason;
    };

    explicit RoomRig(const std::function<void(net::FlowLimits &)> &adjust = {})
    {
        if (adjust) {
            net::FlowLimits limits = socket.limits();
            adjust(limits);
            socket.setLimits(limits);
        }
        QObject::connect(&socket, &net::TServerSocket::connectionEnded, &socket,
                         [this](std::uint64_t id, const std::string &address, quint16 port,
                                const net::Ending &ending) {
                             ended.push_back({id, address, port, endingOf(ending)});
                         });
        room.open(0);
        EXPECT_TRUE(room.isOpen());
    }
    ~RoomRig()
    {
        clients.clear();
        socket.Close();
        settle();
    }
    RoomRig(const RoomRig &) = delete;
    RoomRig &operator=(const RoomRig &) = delete;

    // A client that is connected and already accepted by the server, so that
    // every broadcast from now on reaches it.
    Participant &connect()
    {
        const int before = socket.ActiveConnections();
        clients.push_back(std::make_unique<Participant>(socket.listeningPort()));
        Participant &client = *clients.back();
        EXPECT_TRUE(
            waitUntil([&] { return client.connected() && socket.ActiveConnections() > before; }));
        return client;
    }

    // Joins `client` as `name` and waits until every client has the list that
    // follows.
    bool join(Participant &client, const std::string &name)
    {
        std::vector<std::size_t> had;
        for (const std::unique_ptr<Participant> &each : clients)
            had.push_back(each->count());
        client.send(wire({"1001", name}));
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (!clients[i]->waitForCount(had[i] + 1))
                return false;
        return true;
    }

    // Every client connected so far, in order.
    std::vector<Participant *> clientList() const
    {
        std::vector<Participant *> all;
        for (const std::unique_ptr<Participant> &client : clients)
            all.push_back(client.get());
        return all;
    }

    // The server's end of the connection that comes from `port` on 127.0.0.1.
    net::Connection *serverSide(quint16 port) const
    {
        for (int i = 0; i < socket.ActiveConnections(); ++i)
            if (socket.Connections(i)->remotePort() == port)
                return socket.Connections(i);
        return nullptr;
    }

    // A reader the server writes to slowly: waits for the server's end of
    // `peer`'s connection and keeps the system's send buffer for it small, so
    // that what the peer does not take waits in the server's own queue. That
    // end, or nullptr when it did not come.
    net::Connection *slowSide(const PlainPeer &peer) const
    {
        if (!waitUntil([&] { return serverSide(peer.localPort()) != nullptr; }))
            return nullptr;
        net::Connection *connection = serverSide(peer.localPort());
        net::FlowLimits limits = connection->limits();
        limits.sendBufferBytes = limits.smallSendBufferBytes = 4096;
        connection->setLimits(limits);
        return connection;
    }

    // Waits, without running the event loop, until the server's end of each of
    // `ports` has bytes waiting in the kernel: the next turn of the event loop
    // then finds them all at once.
    bool arrived(const std::vector<quint16> &ports)
    {
        std::vector<int> fds;
        for (quint16 port : ports) {
            const net::Connection *connection = serverSide(port);
            if (!connection || connection->descriptor() < 0)
                return false;
            fds.push_back(static_cast<int>(connection->descriptor()));
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            // Each waits its turn; once one is readable the next is asked.
            if (std::all_of(fds.begin(), fds.end(), [](int fd) { return testing_support::waitReadable(fd, 10); }))
                return true;
        }
        return false;
    }

    // Waits until the server has read and handled everything the client at
    // `port` wrote so far: what another client writes next is then taken in a
    // later turn, after it, whichever descriptor a turn would read first.
    bool handled(quint16 port)
    {
        if (!arrived({port}))
            return false;
        net::Connection *connection = serverSide(port);
        return waitUntil([&] {
            return net::pendingInput(static_cast<int>(connection->descriptor())) == 0 &&
                   connection->receiveBuffer().pending() == 0;
        });
    }

    RecordingReport report;
    server::Room room{report};
    net::TServerSocket &socket = room.socket();
    server::ChatServer &chat = room.chat();
    std::vector<std::unique_ptr<Participant>> clients;
    std::vector<Ended> ended;
};

class ChatServerTest : public ::testing::Test, public RoomRig {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(socket.Active());
        ASSERT_NE(socket.listeningPort(), 0);
    }

    // Sends from `from` and waits until each of `to` has `more` further messages;
    // returns where each of them stood before.
    std::vector<std::size_t> exchange(Participant &from, std::string_view bytes,
                                      const std::vector<Participant *> &to, std::size_t more = 1)
    {
        std::vector<std::size_t> marks;
        for (Participant *client : to)
            marks.push_back(client->count());
        from.send(bytes);
        for (std::size_t i = 0; i < to.size(); ++i)
            EXPECT_TRUE(to[i]->waitForCount(marks[i] + more)) << "receiver " << i;
        return marks;
    }
};

// --- What a join and a line put on the wire ------------------------------------

TEST_F(ChatServerTest, JoinAndLineAreSentByteForByteToEveryConnection)
{
    Participant &ann = connect();
    Participant &idle = connect(); // never joins
    Participant &bob = connect();
    const std::vector<Participant *> all{&ann, &idle, &bob};

    exchange(ann, wire({"1001", "Ann"}), all);
    const std::string annItem = "\"Ann" + kFrom + kLoopback + "\"";
    const std::string firstList = "6001\r" + annItem + "\r\x1b";

    // A quote in a nickname is doubled inside the quoted item.
    exchange(bob, wire({"1001", "B\"ob"}), all);
    const std::string secondList =
        "6001\r" + annItem + "\n\"B\"\"ob" + kFrom + kLoopback + "\"\r\x1b";

    exchange(bob, wire({"1002", "B\"ob", "hello there"}), all);
    const std::string chatLine = "6002\rB\"ob" + kSaid + "hello there\r\x1b";

    const std::string expected = firstList + secondList + chatLine;
    for (Participant *client : all)
        EXPECT_EQ(hex(client->received()), hex(expected));
    EXPECT_TRUE(report.errors.empty());
}

// --- Who is in the online list ----------------------------------------------------

TEST_F(ChatServerTest, ListFollowsJoinsLeavesAndCloses)
{
    Participant &al = connect();
    Participant &bo = connect();
    Participant &cy = connect();
    Participant &ned = connect();
    std::vector<Participant *> all{&al, &bo, &cy, &ned};
    std::vector<std::size_t> at;

    // Listed in join order, not in connection order.
    exchange(cy, wire({"1001", "Cy"}), all);
    exchange(al, wire({"1001", "Al"}), all);
    at = exchange(bo, wire({"1001", "Bo"}), all);
    EXPECT_EQ(summaries(ned, at[3]), (std::vector{list({"Cy", "Al", "Bo"})}));

    // A second join on one connection is listed beside the first, and its
    // lines go out under the latest name.
    exchange(al, wire({"1001", "Alan"}), all);
    at = exchange(al, wire({"1002", "Al", "hi"}), all);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(summaries(*all[i], at[i] - 1),
                  (std::vector{list({"Cy", "Al", "Bo", "Alan"}), line("Alan", "hi")}));

    // A leave closes that connection at once: what follows it in the same write
    // is dropped, the leaver hears nothing more, the rest get the list without
    // it, and its record is freed.
    const std::size_t boHad = bo.count();
    const std::size_t records = chat.table().size();
    at = exchange(bo, wire({"1003"}) + wire({"1001", "Zed"}), {&al, &cy, &ned});
    EXPECT_TRUE(bo.waitClosed());
    EXPECT_EQ(bo.count(), boHad);
    EXPECT_TRUE(waitUntil([&] { return chat.table().size() == records - 1; }))
        << chat.table().size();
    EXPECT_EQ(summaries(ned, at[2]), (std::vector{list({"Cy", "Al", "Alan"})}));

    // A close without a leave (a crash, a killed program) takes it out of
    // everyone's list as a leave does: one list, sent afresh at once.
    const int open = socket.ActiveConnections();
    all = {&al, &ned};
    const std::vector<std::size_t> had{al.count(), ned.count()};
    cy.close();
    ASSERT_TRUE(waitUntil([&] { return socket.ActiveConnections() == open - 1; }));
    ASSERT_TRUE(waitUntil([&] { return al.count() > had[0] && ned.count() > had[1]; }));
    exchange(al, wire({"1002", "Alan", "still here"}), all);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(summaries(*all[i], had[i]),
                  (std::vector{list({"Al", "Alan"}), line("Alan", "still here")}));
    // A connection that never joined was in no list: its close sends none.
    Participant &quiet = connect();
    const std::vector<std::size_t> before{al.count(), ned.count()};
    quiet.close();
    ASSERT_TRUE(waitUntil([&] { return socket.ActiveConnections() == open - 1; }));
    at = exchange(al, wire({"1002", "Alan", "again"}), all);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(summaries(*all[i], before[i]), std::vector{line("Alan", "again")});
    EXPECT_TRUE(report.errors.empty());
}

TEST_F(ChatServerTest, NewConnectionNeverRevivesADepartedParticipant)
{
    Participant &observer = connect();
    exchange(observer, wire({"1001", "Obs"}), {&observer});
    Participant &ann = connect();
    exchange(ann, wire({"1001", "Ann"}), {&observer, &ann});

    // Ann goes without a leave. The next connection most likely gets the same
    // descriptor on the server; it is a stranger all the same.
    const int open = socket.ActiveConnections();
    ann.close();
    ASSERT_TRUE(waitUntil([&] { return socket.ActiveConnections() == open - 1; }));
    settle();
    Participant &next = connect();

    // Not joined: its line is not relayed under Ann's name (the observer's own
    // line is the next thing anyone gets).
    next.send(wire({"1002", "Ann", "I am back"}));
    std::vector<std::size_t> at =
        exchange(observer, wire({"1002", "Obs", "anyone?"}), {&observer, &next});
    EXPECT_EQ(summaries(next, at[1]), (std::vector{line("Obs", "anyone?")}));

    at = exchange(next, wire({"1001", "Bob"}), {&observer, &next});
    EXPECT_EQ(summaries(observer, at[0]), (std::vector{list({"Obs", "Bob"})}));
    EXPECT_EQ(summaries(next, at[1]), (std::vector{list({"Obs", "Bob"})}));
}

// --- Malformed input -------------------------------------------------------------

TEST_F(ChatServerTest, MalformedMessagesAreReportedAndTheRestIsStillHandled)
{
    Participant &ann = connect();
    Participant &idle = connect();
    exchange(ann, wire({"1001", "Ann"}), {&ann, &idle});

    struct Case {
        const char *what;
        std::string bytes; // written by Ann in one go
        std::vector<std::string> errors;
        std::vector<std::string> received; // by everyone, before the check line
    };
    const Case cases[] = {
        {"a join without a nickname", "1001\r\x1b", {"List index out of bounds (1)"}, {}},
        {"a code that is not a number",
         "abc\rAnn\rhi\r\x1b",
         {"'abc' is not a valid integer value"},
         {}},
        {"a code with a blank in it",
         "1002 \rAnn\rhi\r\x1b",
         {"'1002 ' is not a valid integer value"},
         {}},
        {"an unknown code", "1004\rAnn\rhi\r\x1b", {}, {}},
        {"a server's code from a client", "6002\rAnn" + kSaid + "forged\r\x1b", {}, {}},
        {"a code in hexadecimal", "$3EA\rAnn\rin hex\r\x1b", {}, {line("Ann", "in hex")}},
        {"a malformed message before a good one",
         "abc\r\x1b" + wire({"1002", "Ann", "after it"}),
         {"'abc' is not a valid integer value"},
         {line("Ann", "after it")}},
        {"a good message between two malformed ones",
         wire({"1001"}) + wire({"1002", "Ann", "between"}) + wire({"x1G", "Ann"}),
         {"List index out of bounds (1)", "'x1G' is not a valid integer value"},
         {line("Ann", "between")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        report.errors.clear();
        ann.send(c.bytes);
        std::vector<std::string> expected = c.received;
        expected.push_back(line("Ann", "check"));
        const std::vector<std::size_t> at =
            exchange(ann, wire({"1002", "Ann", "check"}), {&ann, &idle}, expected.size());
        EXPECT_EQ(summaries(ann, at[0]), expected);
        EXPECT_EQ(summaries(idle, at[1]), expected);
        EXPECT_EQ(report.errors, c.errors);
        EXPECT_EQ(chat.table().size(), 1u);
    }
}

// A say whose line is missing, as other programs send for SAY on an empty box,
// is dropped without a report and without a relay; what follows it is handled.
TEST_F(ChatServerTest, BlankLinesAreDroppedWithoutAWord)
{
    Participant &ann = connect();
    Participant &idle = connect();
    Participant &stranger = connect(); // never joins
    exchange(ann, wire({"1001", "Ann"}), {&ann, &idle, &stranger});

    const std::pair<const char *, std::string> cases[] = {
        {"an empty line", "1002\rAnn\r\r\x1b"},
        {"a line of spaces", "1002\rAnn\r    \r\x1b"},
        {"a line of control bytes", "1002\rAnn\r\t\x01\n \x1F\r\x1b"},
        {"a line without its field", "1002\rAnn\x1b"},
        {"a say without a speaker either", "1002\r\x1b"},
        {"a blank line with a field after it", "1002\rAnn\r  \rmore\r\x1b"},
        {"the host's speaker and an empty line", "1002\r" + kHost + "\r\r\x1b"},
        {"many in one write", std::string(50, ' ') + wire({"1002", "Ann", ""}) +
                                  wire({"1002", "Ann", " "}) + "1002\rAnn\r\r\x1b"},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        ann.send(bytes);
        stranger.send(bytes);
        const std::vector<std::size_t> at =
            exchange(ann, wire({"1002", "Ann", "check"}), {&ann, &idle, &stranger});
        for (std::size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ(summaries(*clients[i], at[i]), std::vector{line("Ann", "check")});
        EXPECT_EQ(report.errors, std::vector<std::string>{});
    }
    EXPECT_EQ(chat.table().size(), 1u);
}

// No byte a peer sends makes a line break at the receivers: every byte below
// 0x20 in the line, or in the nickname the line goes out under, arrives as a
// space. The online list keeps the nickname's bytes; its quoting carries them.
TEST_F(ChatServerTest, ControlBytesInALineOrANameArriveAsSpaces)
{
    Participant &ann = connect();
    Participant &bob = connect();
    const std::vector<Participant *> all{&ann, &bob};
    exchange(ann, wire({"1001", "Ann"}), all);

    struct Case {
        const char *what;
        std::string line;
        std::string relayed;
    };
    const Case cases[] = {
        {"an LF before a forged host line", big5::kOk + "\n" + kHost + kSaid + big5::kClosingSoon,
         big5::kOk + " " + kHost + kSaid + big5::kClosingSoon},
        {"a forged line of another participant", "ok\nBob" + kSaid + "I quit",
         "ok Bob" + kSaid + "I quit"},
        {"TAB, VT, FF and NUL",
         std::string("a\tb\x0B"
                     "c\x0C"
                     "d\0e",
                     9),
         "a b c d e"},
        {"every other control byte", "<\x01\x02\x07\x08\x0E\x1A\x1C\x1F>", "<        >"},
        {"bytes from 0x20 up pass unchanged", "a \x7F\x80\xFF\xA4\x40z", "a \x7F\x80\xFF\xA4\x40z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::size_t> at = exchange(ann, wire({"1002", "Ann", c.line}), all);
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(hex(all[i]->received().substr(all[i]->received().rfind("6002"))),
                      hex("6002\rAnn" + kSaid + c.relayed + "\r\x1b"));
    }

    const std::string nickname = "Bo\nb\t" + kHost;
    std::vector<std::size_t> at = exchange(bob, wire({"1001", nickname}), all);
    EXPECT_EQ(summaries(ann, at[0]), std::vector{list({"Ann", nickname})});
    at = exchange(bob, wire({"1002", nickname, "hi"}), all);
    EXPECT_EQ(summaries(ann, at[0]), std::vector{line("Bo b " + kHost, "hi")});
    EXPECT_EQ(summaries(bob, at[1]), std::vector{line("Bo b " + kHost, "hi")});
    EXPECT_TRUE(report.errors.empty());
}

// --- What TCP does to messages ----------------------------------------------------

TEST_F(ChatServerTest, MessageArrivingByteByByteIsHandledOnce)
{
    Participant &ann = connect();
    Participant &idle = connect();
    net::Connection *server = serverSide(ann.localPort());
    ASSERT_NE(server, nullptr);

    const std::string messages[] = {wire({"1001", "Ann"}),
                                    wire({"1002", "Ann", "one byte at a time"})};
    for (const std::string &message : messages) {
        for (std::size_t i = 0; i + 1 < message.size(); ++i) {
            ann.send(message.substr(i, 1));
            // Each byte is read on its own before the next is written.
            ASSERT_TRUE(waitUntil([&] { return server->receiveBuffer().pending() == i + 1; }))
                << "byte " << i;
        }
        ann.send(message.substr(message.size() - 1));
        ASSERT_TRUE(waitUntil([&] { return server->receiveBuffer().pending() == 0; }));
    }
    // The list and the line are on their way; the next exchange counts from
    // after them, so both must have arrived before it takes its marks.
    ASSERT_TRUE(ann.waitForCount(2));
    ASSERT_TRUE(idle.waitForCount(2));
    exchange(ann, wire({"1002", "Ann", "whole"}), {&ann, &idle});

    const std::vector<std::string> expected{list({"Ann"}), line("Ann", "one byte at a time"),
                                            line("Ann", "whole")};
    EXPECT_EQ(summaries(ann), expected);
    EXPECT_EQ(summaries(idle), expected);
    EXPECT_EQ(chat.table().size(), 1u);
    EXPECT_TRUE(report.errors.empty());
}

// A peer that stops reading holds the writers back for the hold limit only;
// then its queue grows while the others chat on, and the unsent cap cuts it
// off, alone.
TEST_F(ChatServerTest, PeerThatStopsReadingIsCutOffAtTheCapAndTheRestKeepChatting)
{
    net::FlowLimits limits = socket.limits();
    limits.maxUnsentBytes = 512 * 1024;
    socket.setLimits(limits);
    Participant &ann = connect();
    Participant &bob = connect();
    exchange(ann, wire({"1001", "Ann"}), {&ann, &bob});
    exchange(bob, wire({"1001", "Bob"}), {&ann, &bob});

    const int before = socket.ActiveConnections();
    PlainPeer sid(socket.listeningPort()); // never reads
    ASSERT_TRUE(sid.connected());
    ASSERT_TRUE(waitUntil([&] { return socket.ActiveConnections() > before; }));
    net::Connection *sidServer = serverSide(sid.localPort());
    ASSERT_NE(sidServer, nullptr);
    const std::uint64_t sidId = sidServer->id();
    const std::vector<std::size_t> base{ann.count(), bob.count()};
    ASSERT_TRUE(sid.send(wire({"1001", "Sid"})));
    ASSERT_TRUE(ann.waitForCount(base[0] + 1) && bob.waitForCount(base[1] + 1));

    qint64 mostUnsent = 0;
    const auto noteUnsent = [&] {
        for (int i = 0; i < socket.ActiveConnections(); ++i)
            mostUnsent = std::max(mostUnsent, socket.Connections(i)->unsentBytes());
    };
    const auto sidOpen = [&] {
        for (int i = 0; i < socket.ActiveConnections(); ++i)
            if (socket.Connections(i)->id() == sidId)
                return socket.Connections(i)->connected();
        return false;
    };

    // Bob talks in 16 KiB lines until the server gives up on Sid, then a few
    // more; Ann and Bob must get every one of them.
    const std::string padding(16 * 1024, 'x');
    std::vector<std::string> lines;
    int afterCut = -1;
    while (afterCut < 3) {
        ASSERT_LT(lines.size(), 4096u) << "Sid was never cut off";
        for (int i = 0; i < 8; ++i) {
            lines.push_back(std::to_string(lines.size()) + padding);
            bob.send(wire({"1002", "Bob", lines.back()}));
        }
        const std::size_t sent = lines.size();
        ASSERT_TRUE(waitUntil([&] {
            noteUnsent();
            return ann.count() >= base[0] + 1 + sent && bob.count() >= base[1] + 1 + sent;
        })) << "after "
            << sent << " lines";
        if (afterCut >= 0 || !sidOpen())
            ++afterCut;
    }
    EXPECT_FALSE(sidOpen());
    // Sid's join list, every line and the list sent when he was cut off.
    ASSERT_TRUE(ann.waitForCount(base[0] + lines.size() + 2));
    ASSERT_TRUE(bob.waitForCount(base[1] + lines.size() + 2));

    // Each got every line once and in order, and one list without Sid when he
    // was cut off.
    for (Participant *client : {&ann, &bob}) {
        const std::vector<Fields> got = client->messages(client == &ann ? base[0] : base[1]);
        std::vector<std::string> chatLines;
        std::vector<std::string> lists;
        for (const Fields &message : got)
            if (!message.empty() && message[0] == "6002")
                chatLines.push_back(summary(message));
            else
                lists.push_back(summary(message));
        ASSERT_EQ(chatLines.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(chatLines[i], line("Bob", lines[i])) << "line " << i;
        EXPECT_EQ(lists, (std::vector{list({"Ann", "Bob", "Sid"}), list({"Ann", "Bob"})}));
    }
    // The server held at most the cap for Sid, and the cap was really reached.
    EXPECT_LE(mostUnsent, limits.maxUnsentBytes);
    EXPECT_GT(mostUnsent, limits.maxUnsentBytes / 2);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].id, sidId);
    EXPECT_EQ(ended[0].reason, "unsent cap 524288");
}

TEST_F(ChatServerTest, EndlessMessageClosesThatConnectionOnly)
{
    Participant &ann = connect();
    Participant &eve = connect();
    exchange(ann, wire({"1001", "Ann"}), {&ann, &eve});
    exchange(eve, wire({"1001", "Eve"}), {&ann, &eve});
    net::Connection *eveServer = serverSide(eve.localPort());
    ASSERT_NE(eveServer, nullptr);
    const std::size_t limit = eveServer->receiveBuffer().limit();
    ASSERT_EQ(limit, 64u * 1024);

    // Exactly the limit without an ESC is still a message in the making.
    const std::string start = "1002\rEve\r";
    const std::string longLine(limit - start.size(), 'y');
    eve.send(start + longLine);
    ASSERT_TRUE(waitUntil([&] { return eveServer->receiveBuffer().pending() == limit; }));
    std::vector<std::size_t> at = exchange(eve, "\x1b", {&ann, &eve});
    EXPECT_EQ(summaries(ann, at[0]), (std::vector{line("Eve", longLine)}));

    // One byte more and the connection is closed; the others get the list
    // without it and go on.
    at = exchange(eve, std::string(limit + 1, 'z'), {&ann});
    EXPECT_TRUE(eve.waitClosed());
    EXPECT_EQ(summaries(ann, at[0]), (std::vector{list({"Ann"})}));
    at = exchange(ann, wire({"1002", "Ann", "bye Eve"}), {&ann});
    EXPECT_EQ(summaries(ann, at[0]), (std::vector{line("Ann", "bye Eve")}));
    EXPECT_TRUE(report.errors.empty());
}

// --- Nobody speaks for somebody else ---------------------------------------------

TEST_F(ChatServerTest, LinesGoOutUnderTheSendersOwnNameAndOnlyTheHostIsTheHost)
{
    Participant &host = connect();
    Participant &bob = connect();
    Participant &stranger = connect(); // never joins
    const std::vector<Participant *> all{&host, &bob, &stranger};
    chat.setHostPeer(kLoopback, host.localPort());
    exchange(host, wire({"1001", "Hal"}), all);
    exchange(bob, wire({"1001", "Bob"}), all);

    struct Case {
        const char *what;
        Participant *from;
        std::string bytes;
        std::vector<std::string> received; // before the check line
    };
    const Case cases[] = {
        {"another's name", &bob, wire({"1002", "Hal", "I am Hal"}), {line("Bob", "I am Hal")}},
        {"the host's name", &bob, wire({"1002", kHost, "obey"}), {line("Bob", "obey")}},
        {"a nickname that claims the host",
         &bob,
         wire({"1001", "\x5B\xAF\xB8\xAA\xF8\x5D"
                       "Bob"}),
         {}},
        {"the host's text without its colon", &bob, wire({"1001", kHost.substr(0, 6)}), {}},
        // The list's separator, with which a nickname could show another address.
        {"a nickname that forges an address", &bob, wire({"1001", "Bob" + kFrom + "10.77.0.9"}), {}},
        {"the separator with a full-width colon",
         &bob,
         wire({"1001", "Bob \xA8\xD3\xA6\xDB\xA1\x47"
                       "10.77.0.9"}),
         {}},
        {"the separator from the host", &host, wire({"1001", "Hal" + kFrom + "10.77.0.9"}), {}},
        {"no join at all", &stranger, wire({"1002", "Bob", "psst"}), {}},
        {"the host", &host, wire({"1002", kHost, "welcome"}), {line(kHost, "welcome")}},
        {"the host under its nickname",
         &host,
         wire({"1002", "Hal", "as Hal"}),
         {line("Hal", "as Hal")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.from->send(c.bytes);
        // Bob's check line must come after it, also from another connection.
        ASSERT_TRUE(handled(c.from->localPort()));
        std::vector<std::string> expected = c.received;
        expected.push_back(line("Bob", "check"));
        const std::vector<std::size_t> at =
            exchange(bob, wire({"1002", "Bob", "check"}), all, expected.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(summaries(*all[i], at[i]), expected) << "receiver " << i;
    }
    EXPECT_EQ(chat.table().size(), 2u);

    // The host may join under the host's text.
    const std::vector<std::size_t> at = exchange(host,
                                                 wire({"1001", "\x5B\xAF\xB8\xAA\xF8\x5D"
                                                               "Hal"}),
                                                 all);
    EXPECT_EQ(summaries(bob, at[1]), (std::vector{list({"Hal", "Bob",
                                                       "\x5B\xAF\xB8\xAA\xF8\x5D"
                                                       "Hal"})}));
    EXPECT_TRUE(report.errors.empty());
}

// Every nickname goes into every list: one that is kilobytes long is refused, so
// that a few such joins cannot make the list too big for the others to take.
TEST_F(ChatServerTest, NicknamesLongerThanTheLimitAreRefused)
{
    Participant &ann = connect();
    Participant &eve = connect();
    const std::vector<Participant *> all{&ann, &eve};
    exchange(ann, wire({"1001", "Ann"}), all);
    const std::string longest(server::ChatServer::kMaxNicknameBytes, 'e');

    eve.send(wire({"1001", longest + "e"}));
    std::vector<std::size_t> at = exchange(ann, wire({"1002", "Ann", "check"}), all);
    EXPECT_EQ(summaries(ann, at[0]), std::vector{line("Ann", "check")});
    EXPECT_EQ(chat.table().size(), 1u);

    at = exchange(eve, wire({"1001", longest}), all);
    EXPECT_EQ(summaries(ann, at[0]), (std::vector{list({"Ann", longest})}));
    EXPECT_TRUE(report.errors.empty());
}

// --- Many participants at once ----------------------------------------------------

TEST_F(ChatServerTest, EveryLineReachesEveryoneOnceAndInEachSendersOrder)
{
    constexpr std::size_t kClients = 50;
    constexpr std::size_t kSenders = 5;
    constexpr std::size_t kLines = 100;
    std::vector<Participant *> all;
    for (std::size_t i = 0; i < kClients; ++i)
        all.push_back(&connect());

    // Everyone joins at once. The lists of one turn go out as one, so each gets
    // at most one list per join; every list is the room as it stood at some
    // moment (the joins so far, in the order the server took them), and the
    // last one holds everybody.
    for (std::size_t i = 0; i < kClients; ++i)
        all[i]->send(wire({"1001", numbered("p", i)}));
    const auto names = [](const Fields &list) {
        std::vector<std::string> out = protocol::readOnlineList(list.at(1));
        for (std::string &name : out)
            name = name.substr(0, name.find(kFrom));
        return out;
    };
    for (Participant *client : all)
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<Fields> got = client->messages();
            return !got.empty() && names(got.back()).size() == kClients;
        }));
    std::vector<std::string> everyone;
    for (std::size_t i = 0; i < kClients; ++i)
        everyone.push_back(numbered("p", i));
    std::vector<std::size_t> lists;
    for (Participant *client : all) {
        const std::vector<Fields> got = client->messages();
        ASSERT_LE(got.size(), kClients);
        const std::vector<std::string> last = names(got.back());
        std::vector<std::string> sorted = last;
        std::sort(sorted.begin(), sorted.end());
        std::sort(everyone.begin(), everyone.end());
        ASSERT_EQ(sorted, everyone);
        std::size_t before = 0;
        for (const Fields &list : got) {
            const std::vector<std::string> shown = names(list);
            ASSERT_GT(shown.size(), before);
            ASSERT_TRUE(std::equal(shown.begin(), shown.end(), last.begin()));
            before = shown.size();
        }
        lists.push_back(got.size());
    }

    for (std::size_t n = 0; n < kLines; ++n)
        for (std::size_t s = 0; s < kSenders; ++s)
            all[s]->send(wire({"1002", numbered("p", s), numbered("line ", n)}));
    for (std::size_t c = 0; c < kClients; ++c)
        ASSERT_TRUE(all[c]->waitForCount(lists[c] + kSenders * kLines, 4 * kWaitMs));

    for (std::size_t c = 0; c < kClients; ++c) {
        SCOPED_TRACE(numbered("client ", c));
        std::map<std::string, std::vector<std::string>> bySpeaker;
        for (const Fields &message : all[c]->messages(lists[c])) {
            ASSERT_EQ(message.size(), 2u);
            ASSERT_EQ(message[0], "6002");
            const std::size_t said = message[1].find(kSaid);
            ASSERT_NE(said, std::string::npos);
            bySpeaker[message[1].substr(0, said)].push_back(message[1].substr(said + kSaid.size()));
        }
        ASSERT_EQ(bySpeaker.size(), kSenders);
        for (std::size_t s = 0; s < kSenders; ++s) {
            const std::vector<std::string> &got = bySpeaker[numbered("p", s)];
            ASSERT_EQ(got.size(), kLines);
            for (std::size_t n = 0; n < kLines; ++n)
                ASSERT_EQ(got[n], numbered("line ", n));
        }
    }
    EXPECT_TRUE(report.errors.empty());
}

// --- Socket errors --------------------------------------------------------------

TEST_F(ChatServerTest, SocketErrorIsClearedAndFollowedByAList)
{
    Participant &ann = connect();
    Participant &idle = connect();
    exchange(ann, wire({"1001", "Ann"}), {&ann, &idle});

    // The client tells the user of its failed attempts; the server only clears.
    for (const int given : {net::kEmptyAddress, ECONNRESET, ENOBUFS}) {
        SCOPED_TRACE(given);
        report.notices.clear();
        int code = given;
        const std::vector<std::size_t> at{ann.count(), idle.count()};
        chat.ServerSocket1ClientError(serverSide(idle.localPort()), net::ErrorEvent::Send, code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(report.notices, std::vector<std::string>{});
        ASSERT_TRUE(ann.waitForCount(at[0] + 1) && idle.waitForCount(at[1] + 1));
        EXPECT_EQ(summaries(ann, at[0]), (std::vector{list({"Ann"})}));
        EXPECT_EQ(summaries(idle, at[1]), (std::vector{list({"Ann"})}));
    }
    EXPECT_EQ(hex(protocol::kCannotConnect), hex("\xB5\x4C\xAA\x6B\xB3\x73\xBD\x75\xA8\xEC"
                                                 "SERVER"
                                                 "\xBA\xDD"));
    EXPECT_TRUE(report.errors.empty());
}

// --- The flow of bytes --------------------------------------------------------

// What each connection receives when joins, leaves and lines come in the same
// turn of the event loop or in turns of their own. The writes of one turn all
// reach the server before it runs again, so it finds them in one turn.
TEST(OnlineListFlow, ListsOwedInOneTurnGoOutAsOne)
{
    struct Write {
        char from;
        std::string bytes;
    };
    struct Turn {
        std::vector<Write> writes;
        // What every connection still open receives in this turn, in order.
        std::vector<std::string> received;
        // Connections closed from this turn on: they receive nothing more.
        std::string gone = {};
    };
    struct Case {
        const char *what;
        std::vector<Turn> turns;
    };
    const auto join = [](std::string name) { return wire({"1001", name}); };
    const Case cases[] = {
        {"three joins in one turn",
         {{{{'A', join("A")}, {'B', join("B")}, {'C', join("C")}}, {list({"A", "B", "C", "E"})}}}},
        {"joins in turns of their own",
         {{{{'A', join("A")}}, {list({"A", "E"})}},
          {{{'B', join("B")}}, {list({"A", "B", "E"})}},
          {{{'C', join("C")}}, {list({"A", "B", "C", "E"})}}}},
        {"two joins on one connection in one write",
         {{{{'A', join("A1") + join("A2")}}, {list({"A1", "A2", "E"})}}}},
        {"a join and a leave in one turn",
         {{{{'A', join("A")}, {'B', join("B")}}, {list({"A", "B", "E"})}},
          {{{'C', join("C")}, {'A', wire({"1003"})}}, {list({"B", "C", "E"})}, "A"}}},
        {"a leave and a join on one connection in one write",
         {{{{'A', join("A")}}, {list({"A", "E"})}},
          {{{'A', wire({"1003"}) + join("Zed")}, {'B', join("B")}}, {list({"B", "E"})}, "A"}}},
        {"joins with a line between them in one write: each line after its list",
         {{{{'A', join("A1") + wire({"1002", "A1", "hi"}) + join("A2") + join("A3") +
                      wire({"1002", "A3", "ho"}) + join("A4")}},
           {list({"A1", "E"}), line("A1", "hi"), list({"A1", "A2", "A3", "E"}), line("A3", "ho"),
            list({"A1", "A2", "A3", "A4", "E"})}}}},
        {"lines of one turn keep their order and are never merged",
         {{{{'A', join("A")}, {'B', join("B")}}, {list({"A", "B", "E"})}},
          {{{'A', wire({"1002", "A", "one"}) + wire({"1002", "A", "two"}) +
                      wire({"1002", "A", "three"})}},
           {line("A", "one"), line("A", "two"), line("A", "three")}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room;
        std::map<char, Participant *> client;
        for (char name : std::string("ABCDE"))
            client[name] = &room.connect();
        // E joins first and says the last line: everything before it is what
        // the case made.
        client['E']->send(join("E"));
        for (auto &[name, peer] : client)
            ASSERT_TRUE(peer->waitForCount(1)) << name;
        std::map<char, std::size_t> mark;
        std::map<char, std::vector<std::string>> expected;
        for (auto &[name, peer] : client)
            mark[name] = peer->count();

        std::string gone;
        for (const Turn &turn : c.turns) {
            std::vector<quint16> ports;
            for (const Write &write : turn.writes) {
                client[write.from]->send(write.bytes);
                ports.push_back(client[write.from]->localPort());
            }
            ASSERT_TRUE(room.arrived(ports));
            gone += turn.gone;
            for (auto &[name, peer] : client) {
                if (gone.find(name) != std::string::npos)
                    continue;
                expected[name].insert(expected[name].end(), turn.received.begin(),
                                      turn.received.end());
                const std::size_t want = mark[name] + expected[name].size();
                ASSERT_TRUE(peer->waitForCount(want)) << name;
            }
        }
        client['E']->send(wire({"1002", "E", "end"}));
        for (auto &[name, peer] : client) {
            if (gone.find(name) != std::string::npos)
                continue;
            expected[name].push_back(line("E", "end"));
            ASSERT_TRUE(peer->waitForCount(mark[name] + expected[name].size())) << name;
        }
        // Which connection's read the server takes first within one turn is up
        // to the system, so the order of joins made in the same turn is too:
        // the lists are compared in sorted order.
        for (auto &[name, peer] : client) {
            std::vector<std::string> got;
            for (const Fields &message : peer->messages(mark[name]))
                got.push_back(summary(message, true));
            EXPECT_EQ(got, expected[name]) << "connection " << name;
        }
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// A room as large as the one from which on lists wait for the joins of
// newcomers: what each connection receives when a crowd joins in two waves,
// turns apart; when a line is said while the list waits; and when one
// newcomer never joins. Every connection gets every list whole, each list is
// the room as it stood, and the last one is the room as it stands.
TEST(OnlineListFlow, ListOfALargeRoomWaitsForTheJoinsOfNewcomers)
{
    constexpr int kCrowd = server::ChatServer::kJoinBatchFrom + 44;
    constexpr int kFirstWave = kCrowd / 2;
    const auto name = [](int i) { return numbered("p", static_cast<std::size_t>(i)); };
    const auto names = [&](int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(name(i));
        std::sort(out.begin(), out.end());
        return out;
    };
    // The lists and lines of each connection's messages, the lists' names
    // sorted (joins of one turn are taken in the order the system hands them
    // over).
    const auto received = [](const Participant &peer) {
        std::vector<std::string> got;
        for (const Fields &message : peer.messages())
            got.push_back(summary(message, true));
        return got;
    };
    enum class Then { SecondWave, LineThenSecondWave, LastNeverJoins };
    const struct {
        const char *what;
        Then then;
        std::vector<std::string> expected;
    } cases[] = {
        {"a second wave within the wait: one list, of everyone", Then::SecondWave,
         {list(names(kCrowd))}},
        {"a line while the list waits: the list goes first, then the line",
         Then::LineThenSecondWave,
         {list(names(kFirstWave)), line(name(0), "hi"), list(names(kCrowd))}},
        {"one newcomer never joins: the list still comes, of everyone else",
         Then::LastNeverJoins, {list(names(kCrowd - 1))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room;
        // The second wave must come within the wait however slow the machine.
        room.chat.setJoinBatchWait(std::chrono::seconds(30));
        for (int i = 0; i < kCrowd; ++i)
            room.connect();
        for (int i = 0; i < kFirstWave; ++i)
            room.clients[static_cast<std::size_t>(i)]->send(wire({"1001", name(i)}));
        // The first wave is in, in a turn of its own, and its list is owed. A
        // few more turns pass: a list that did not wait would be out now.
        ASSERT_TRUE(waitUntil([&] { return room.chat.table().size() == kFirstWave; }));
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        if (c.then == Then::LineThenSecondWave) {
            room.clients[0]->send(wire({"1002", name(0), "hi"}));
            // The line is handled before the second wave is written: joins read
            // in the same turn as the line, ahead of it, would be in the list
            // it sends first, and which descriptor a turn reads first is the
            // dispatcher's choice.
            ASSERT_TRUE(room.clients[0]->waitForCount(2));
        }
        const int last = c.then == Then::LastNeverJoins ? kCrowd - 1 : kCrowd;
        std::vector<quint16> ports;
        for (int i = kFirstWave; i < last; ++i) {
            room.clients[static_cast<std::size_t>(i)]->send(wire({"1001", name(i)}));
            ports.push_back(room.clients[static_cast<std::size_t>(i)]->localPort());
        }
        // The second wave is taken in one turn.
        ASSERT_TRUE(room.arrived(ports));
        if (c.then == Then::LastNeverJoins) {
            // Once the second wave has joined, only the newcomer who never
            // joins holds the list back: with the wait back at its usual bound
            // the list goes out at the next check, or as soon as that bound
            // has passed since it was first owed.
            ASSERT_TRUE(waitUntil([&] { return room.chat.table().size() == kCrowd - 1; }));
            room.chat.setJoinBatchWait(server::ChatServer::kJoinBatch);
        }
        for (const std::unique_ptr<Participant> &peer : room.clients)
            ASSERT_TRUE(peer->waitForCount(c.expected.size()));
        // Anything more would have come by the time a line said now arrives.
        room.clients[0]->send(wire({"1002", name(0), "end"}));
        std::vector<std::string> expected = c.expected;
        expected.push_back(line(name(0), "end"));
        for (std::size_t i = 0; i < room.clients.size(); ++i) {
            ASSERT_TRUE(room.clients[i]->waitForCount(expected.size())) << "connection " << i;
            EXPECT_EQ(received(*room.clients[i]), expected) << "connection " << i;
        }
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// While a reader lags, each newer list replaces the one waiting in its queue:
// when it reads again it gets every line, in order, and only the newest list,
// which is the room as it stands. The readers that keep up get every list.
TEST(OnlineListFlow, ListWaitingForALaggingReaderIsReplacedByTheNewest)
{
    RoomRig room;
    Participant &obs = room.connect();
    ASSERT_TRUE(room.join(obs, "Obs"));
    PlainPeer lag(room.socket.listeningPort());
    ASSERT_TRUE(lag.connected());
    // The server's own send buffer for it kept small too.
    net::Connection *lagServer = room.slowSide(lag);
    ASSERT_NE(lagServer, nullptr);
    ASSERT_TRUE(lag.send(wire({"1001", "Lag"})));
    ASSERT_TRUE(obs.waitForCount(2));

    // Lines enough to fill everything between the server's queue and the
    // lagging reader, and to leave some waiting in the queue.
    const std::string padding(16 * 1024, 'x');
    std::vector<std::string> expectedLag{list({"Obs", "Lag"})};
    std::vector<std::string> expectedObs{list({"Obs"}), list({"Obs", "Lag"})};
    for (int i = 0; i < 8; ++i) {
        const std::string text = std::to_string(i) + padding;
        obs.send(wire({"1002", "Obs", text}));
        expectedLag.push_back(line("Obs", text));
        expectedObs.push_back(line("Obs", text));
    }
    ASSERT_TRUE(obs.waitForCount(expectedObs.size()));
    ASSERT_GT(lagServer->unsentBytes(), 64 * 1024);

    // The storm: joins in turns of their own, and a line in the middle of it.
    std::vector<std::string> names{"Obs", "Lag"};
    std::vector<std::unique_ptr<Participant>> joiners;
    for (int i = 0; i < 4; ++i) {
        if (i == 2) {
            obs.send(wire({"1002", "Obs", "mid-storm"}));
            expectedObs.push_back(line("Obs", "mid-storm"));
            expectedLag.push_back(line("Obs", "mid-storm"));
            ASSERT_TRUE(obs.waitForCount(expectedObs.size()));
        }
        Participant &joiner = room.connect();
        names.push_back(numbered("J", static_cast<std::size_t>(i)));
        joiner.send(wire({"1001", names.back()}));
        expectedObs.push_back(list(names));
        ASSERT_TRUE(obs.waitForCount(expectedObs.size()));
    }
    expectedLag.push_back(list(names));

    ASSERT_TRUE(waitUntil([&] {
        EXPECT_TRUE(lag.readAvailable());
        return summaries(lag).size() >= expectedLag.size() && lagServer->unsentBytes() == 0;
    }));
    lag.readAvailable();
    EXPECT_EQ(summaries(lag), expectedLag);
    EXPECT_EQ(summaries(obs), expectedObs);
    EXPECT_TRUE(room.ended.empty());
    EXPECT_TRUE(room.report.errors.empty());
}

// A turn's lines and an online list are built once and queued to every
// connection by reference: while several readers lag, each one's queue holds
// the very same buffers (nothing copied per connection, nothing in the socket's
// own write buffer), and each reader still gets every byte in order.
TEST(OnlineListFlow, BroadcastQueuesOneSharedBufferToEveryConnection)
{
    RoomRig room;
    Participant &obs = room.connect();
    ASSERT_TRUE(room.join(obs, "Obs"));
    std::vector<std::string> names{"Obs"};
    std::vector<std::unique_ptr<PlainPeer>> laggers;
    std::vector<std::vector<std::string>> expected;
    std::vector<std::string> expectedObs{list({"Obs"})};
    for (std::size_t i = 0; i < 5; ++i) {
        laggers.push_back(std::make_unique<PlainPeer>(room.socket.listeningPort()));
        PlainPeer &lag = *laggers.back();
        ASSERT_TRUE(lag.connected());
        ASSERT_NE(room.slowSide(lag), nullptr);
        names.push_back(numbered("Lag", i));
        ASSERT_TRUE(lag.send(wire({"1001", names.back()})));
        ASSERT_TRUE(obs.waitForCount(expectedObs.size() + 1));
        expectedObs.push_back(list(names));
        for (std::vector<std::string> &each : expected)
            each.push_back(list(names));
        expected.push_back({list(names)});
    }

    const std::string padding(16 * 1024, 'x');
    for (int i = 0; i < 8; ++i) {
        const std::string text = std::to_string(i) + padding;
        obs.send(wire({"1002", "Obs", text}));
        expectedObs.push_back(line("Obs", text));
        for (std::vector<std::string> &each : expected)
            each.push_back(line("Obs", text));
        ASSERT_TRUE(obs.waitForCount(expectedObs.size()));
    }
    Participant &late = room.connect();
    ASSERT_TRUE(room.join(late, "Late"));
    names.push_back("Late");
    expectedObs.push_back(list(names));
    for (std::vector<std::string> &each : expected)
        each.push_back(list(names));

    // Every lagging reader's queue ends in the same list and, before it, the
    // same chunk of lines: one buffer each, however many queues hold them.
    const char *sharedList = nullptr;
    const char *sharedLines = nullptr;
    for (const std::unique_ptr<PlainPeer> &lag : laggers) {
        const net::Connection *server = room.serverSide(lag->localPort());
        ASSERT_NE(server, nullptr);
        const net::SendQueue &queue = server->sendQueue();
        ASSERT_GE(queue.chunks().size(), 2u);
        EXPECT_EQ(server->unsentBytes(), queue.unsentBytes());
        const auto last = std::prev(queue.chunks().end());
        const auto before = std::prev(last);
        ASSERT_TRUE(last->list);
        ASSERT_FALSE(before->list);
        if (!sharedList) {
            sharedList = last->bytes.constData();
            sharedLines = before->bytes.constData();
        }
        EXPECT_EQ(last->bytes.constData(), sharedList);
        EXPECT_EQ(before->bytes.constData(), sharedLines);
    }

    for (std::size_t i = 0; i < laggers.size(); ++i) {
        SCOPED_TRACE(names[i + 1]);
        PlainPeer &lag = *laggers[i];
        const net::Connection *server = room.serverSide(lag.localPort());
        ASSERT_TRUE(waitUntil([&] {
            EXPECT_TRUE(lag.readAvailable());
            return summaries(lag).size() >= expected[i].size() && server->unsentBytes() == 0;
        }));
        lag.readAvailable();
        EXPECT_EQ(summaries(lag), expected[i]);
    }
    EXPECT_EQ(summaries(obs), expectedObs);
    EXPECT_TRUE(room.ended.empty());
    EXPECT_TRUE(room.report.errors.empty());
}

// A reader that falls behind holds the writers back for the hold limit only:
// then it is left behind, and the others' lines reach them at once however far
// behind it is. When it reads again it gets every line, in order, and writers
// wait for it again; one that takes nothing at all for the stall timeout is
// cut, alone, and told.
TEST(ByteFlow, AReaderThatFallsBehindHoldsTheWritersBackOnlyForTheHoldLimit)
{
    struct Case {
        const char *what;
        bool readsAgain;
        std::chrono::milliseconds stallTimeout;
    };
    const Case cases[] = {{"it reads again", true, net::FlowLimits::kStallTimeout},
                          {"it never reads again", false, std::chrono::milliseconds(1000)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room([&](net::FlowLimits &limits) { limits.stallTimeout = c.stallTimeout; });
        const qint64 ahead = room.socket.limits().aheadBytes;
        Participant &ann = room.connect();
        ASSERT_TRUE(room.join(ann, "Ann"));
        Participant &bob = room.connect();
        ASSERT_TRUE(room.join(bob, "Bob"));
        PlainPeer lag(room.socket.listeningPort());
        // The system holds little for it, so what it does not take waits in
        // the server's own queue.
        const QPointer<net::Connection> lagServer = room.slowSide(lag);
        ASSERT_NE(lagServer, nullptr);
        std::size_t annCount = ann.count() + 1, bobCount = bob.count() + 1;
        ASSERT_TRUE(lag.send(wire({"1001", "Lag"})));
        ASSERT_TRUE(ann.waitForCount(annCount) && bob.waitForCount(bobCount));

        // Ann and Bob talk in 8 KB lines, each line reaching both before the
        // next, until far more than a writer may run ahead waits for Lag.
        std::vector<std::string> expected{list({"Ann", "Bob", "Lag"})};
        const std::string padding(8 * 1024, 'x');
        bool held = false;
        for (std::size_t i = 0;
             lagServer && lagServer->connected() && lagServer->unsentBytes() < 4 * ahead; ++i) {
            ASSERT_LT(i, 1000u);
            Participant &talker = i % 2 ? bob : ann;
            const std::string name = i % 2 ? "Bob" : "Ann";
            talker.send(wire({"1002", name, std::to_string(i) + padding}));
            expected.push_back(line(name, std::to_string(i) + padding));
            ASSERT_TRUE(waitUntil([&] {
                for (int k = 0; k < room.socket.ActiveConnections(); ++k)
                    held = held || room.room.relay().waiting(*room.socket.Connections(k));
                return ann.count() >= annCount + 1 && bob.count() >= bobCount + 1;
            })) << "line " << i << " with " << (lagServer ? lagServer->unsentBytes() : 0)
                << " bytes waiting for Lag";
            ++annCount;
            ++bobCount;
        }
        // The writers did wait for it, until it was left behind.
        EXPECT_TRUE(held);

        if (c.readsAgain) {
            ASSERT_TRUE(lagServer && lagServer->connected());
            EXPECT_TRUE(room.room.relay().leftBehind(*lagServer));
            ASSERT_TRUE(waitUntil([&] {
                lag.readAvailable();
                return summaries(lag).size() >= expected.size() && lagServer->unsentBytes() == 0;
            }));
            EXPECT_EQ(summaries(lag), expected);
            // Caught up: it counts again.
            ASSERT_TRUE(waitUntil([&] { return !room.room.relay().leftBehind(*lagServer); }));
            EXPECT_TRUE(room.ended.empty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }, 2 * kWaitMs));
            ASSERT_EQ(room.ended.size(), 1u);
            EXPECT_EQ(room.ended[0].port, lag.localPort());
            EXPECT_EQ(room.ended[0].reason, "took nothing for 1000 ms");
            // It is told at once, by a reset: an orderly end would wait behind
            // what the system still holds for it.
            ASSERT_TRUE(waitUntil([&] { return !lag.readAvailable(); }));
            // Wine ends a socket in order whatever its linger says.
            if (!testing_support::underWine()) {
                EXPECT_TRUE(lag.wasReset());
            }
            // Ann and Bob chat on.
            ann.send(wire({"1002", "Ann", "still here"}));
            ASSERT_TRUE(bob.waitForCount(bobCount + 2)); // the list without Lag, the line
            EXPECT_EQ(summaries(bob, bobCount), (std::vector<std::string>{
                                                   list({"Ann", "Bob"}), line("Ann", "still here")}));
        }
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// One peer pastes 3 MB of 1 KB lines in one write, to readers at three
// speeds: five at full speed, one at about 1 MB/s (64 KiB every 64 ms) and one
// that has stopped. The writer waits for every reader that reads: no more than
// a little of the paste ever waits in the server for any of them, so the paste
// goes at the slowest reader's speed, and each gets every line, in order. The
// stopped reader holds the paste back briefly, and is cut, alone. One that
// trickles below the floor is left behind, and not cut: what it gets is the
// paste, in order.
TEST(ByteFlow, APasteWaitsForEveryReaderThatReadsAndOnlyAStoppedOneIsCut)
{
    struct Case {
        const char *what;
        bool slowReader;
        bool stoppedReader;
        bool trickle;
    };
    const Case cases[] = {{"five readers at full speed", false, false, false},
                          {"and one at 1 MB/s", true, false, false},
                          {"and one at 1 MB/s and one that stopped", true, true, false},
                          {"and one at 1 MB/s and one at 16 KB/s", true, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room([](net::FlowLimits &limits) {
            limits.stallTimeout = std::chrono::milliseconds(1000);
        });
        Participant &writer = room.connect();
        ASSERT_TRUE(room.join(writer, "W"));
        std::vector<Participant *> fast;
        for (std::size_t i = 0; i < 5; ++i) {
            Participant &reader = room.connect();
            ASSERT_TRUE(room.join(reader, numbered("R", i)));
            fast.push_back(&reader);
        }
        // The slow reader has the system's usual receive buffer and reads
        // 64 KiB every 64 ms.
        std::unique_ptr<PlainPeer> slow;
        QTimer pace;
        pace.setInterval(64);
        QObject::connect(&pace, &QTimer::timeout, [&] { slow->readSome(64 * 1024); });
        if (c.slowReader) {
            slow = std::make_unique<PlainPeer>(room.socket.listeningPort(), 0, 0x7F000001,
                                               128 * 1024);
            ASSERT_TRUE(waitUntil([&] { return room.serverSide(slow->localPort()); }));
            ASSERT_TRUE(slow->send(wire({"1001", "Slow"})));
            pace.start();
        }
        // Below the floor: 1 KiB every 64 ms.
        std::unique_ptr<PlainPeer> trickle;
        std::uint64_t trickleId = 0;
        QTimer drip;
        drip.setInterval(64);
        QObject::connect(&drip, &QTimer::timeout, [&] { trickle->readSome(1024); });
        if (c.trickle) {
            trickle = std::make_unique<PlainPeer>(room.socket.listeningPort());
            ASSERT_TRUE(waitUntil([&] { return room.serverSide(trickle->localPort()); }));
            trickleId = room.serverSide(trickle->localPort())->id();
            ASSERT_TRUE(trickle->send(wire({"1001", "T"})));
            drip.start();
        }
        std::unique_ptr<PlainPeer> stopped; // never reads
        std::uint64_t stoppedId = 0;
        if (c.stoppedReader) {
            stopped = std::make_unique<PlainPeer>(room.socket.listeningPort());
            ASSERT_TRUE(waitUntil([&] { return room.serverSide(stopped->localPort()); }));
            stoppedId = room.serverSide(stopped->localPort())->id();
            ASSERT_TRUE(stopped->send(wire({"1001", "S"})));
        }
        const std::size_t everyone =
            6 + (c.slowReader ? 1 : 0) + (c.stoppedReader ? 1 : 0) + (c.trickle ? 1 : 0);
        for (Participant *reader : room.clientList())
            ASSERT_TRUE(waitUntil([&] {
                return !reader->arrived().lists.empty() &&
                       reader->arrived().lists.back().size() == everyone;
            }));
        std::vector<std::pair<std::function<const std::vector<std::string> &()>, std::size_t>>
            readers;
        for (Participant *reader : room.clientList())
            readers.emplace_back([reader]() -> const std::vector<std::string> & {
                return reader->arrived().lines;
            },
                                 reader->arrived().lines.size());
        if (slow)
            readers.emplace_back([&]() -> const std::vector<std::string> & {
                return slow->arrived().lines;
            },
                                 slow->arrived().lines.size());

        constexpr std::size_t kLines = 3 * 1024;
        const std::string padding(1000, 'x');
        std::string burst;
        for (std::size_t i = 0; i < kLines; ++i)
            burst += wire({"1002", "W", std::to_string(i) + padding});
        ASSERT_GT(burst.size(), 3u * 1000 * 1000);
        const QPointer<net::Connection> writerServer = room.serverSide(writer.localPort());
        ASSERT_TRUE(writerServer);
        writer.send(burst);

        // The most of the paste that waited in the server for a reader that
        // reads, and whether the writer's input was seen waiting.
        qint64 mostUnsent = 0;
        bool waited = false;
        bool trickleBehind = false;
        for (const auto &[lines, mark] : readers)
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (int i = 0; i < room.socket.ActiveConnections(); ++i) {
                        const net::Connection *connection = room.socket.Connections(i);
                        if (connection->id() == trickleId)
                            trickleBehind = trickleBehind ||
                                            room.room.relay().leftBehind(*connection);
                        else if (connection->id() != stoppedId)
                            mostUnsent = std::max(mostUnsent,
                                                  connection->sendQueue().unsentLineBytes());
                    }
                    waited = waited || (writerServer && room.room.relay().waiting(*writerServer));
                    return lines().size() >= mark + kLines;
                },
                12 * kWaitMs))
                << "got " << lines().size() - mark;

        for (std::size_t r = 0; r < readers.size(); ++r) {
            SCOPED_TRACE(numbered("reader ", r));
            const std::vector<std::string> &got = readers[r].first();
            ASSERT_EQ(got.size(), readers[r].second + kLines);
            for (std::size_t n = 0; n < kLines; ++n)
                ASSERT_EQ(got[readers[r].second + n], "W" + kSaid + std::to_string(n) + padding)
                    << "line " << n;
        }
        // Paced: the writer's next slice was read only once everyone who reads
        // had nearly all of its lines, so only a few slices ever waited for
        // anyone; unpaced, most of the paste would wait for the slow reader.
        const net::FlowLimits limits = room.socket.limits();
        EXPECT_LE(mostUnsent, limits.aheadBytes + 4 * limits.readSliceBytes);
        if (c.slowReader || c.stoppedReader) {
            EXPECT_TRUE(waited);
        }
        if (c.stoppedReader) {
            ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }));
            ASSERT_EQ(room.ended.size(), 1u);
            EXPECT_EQ(room.ended[0].id, stoppedId);
            EXPECT_EQ(room.ended[0].reason, "took nothing for 1000 ms");
        } else {
            EXPECT_TRUE(room.ended.empty());
        }
        if (c.trickle) {
            EXPECT_TRUE(trickleBehind);
            const std::vector<std::string> &got = trickle->arrived().lines;
            EXPECT_FALSE(got.empty());
            for (std::size_t n = 0; n < got.size(); ++n)
                ASSERT_EQ(got[n], "W" + kSaid + std::to_string(n) + padding) << "line " << n;
        }
        EXPECT_EQ(room.socket.ActiveConnections(), static_cast<int>(everyone) -
                                                        (c.stoppedReader ? 1 : 0));
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// Lines a peer wrote just before closing its end are still its lines, even when
// they are more than one turn's slice, or when they arrive while its input
// waits for readers that are behind on its lines: every one is relayed.
TEST(ByteFlow, LinesWrittenJustBeforeAPeerClosesAreAllRelayed)
{
    struct Case {
        const char *what;
        std::size_t lines;
        bool roomWaits;
    };
    const Case cases[] = {{"more than a slice", 400, false},
                          {"while its input waits for the readers", 400, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room;
        Participant &reader = room.connect();
        ASSERT_TRUE(room.join(reader, "R"));
        // Three that read only when told, so that they are the most of the
        // room even when the writer has gone.
        std::vector<std::unique_ptr<PlainPeer>> lags;
        for (int i = 0; i < 3; ++i) {
            lags.push_back(std::make_unique<PlainPeer>(room.socket.listeningPort()));
            ASSERT_TRUE(lags.back()->send(wire({"1001", numbered("L", std::size_t(i))})));
        }
        PlainPeer writer(room.socket.listeningPort());
        ASSERT_TRUE(writer.send(wire({"1001", "W"})));
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<Fields> got = reader.messages();
            return !got.empty() && protocol::readOnlineList(got.back().at(1)).size() == 5;
        }));
        const QPointer<net::Connection> writerServer = room.serverSide(writer.localPort());
        ASSERT_TRUE(writerServer);
        const std::size_t mark = reader.count();
        const auto readAll = [&] {
            writer.readAvailable();
            for (const std::unique_ptr<PlainPeer> &lag : lags)
                lag->readAvailable();
        };

        if (c.roomWaits) {
            // The lagging readers take little until they are told to read.
            for (const std::unique_ptr<PlainPeer> &lag : lags)
                ASSERT_NE(room.slowSide(*lag), nullptr);
        }

        const std::string padding(1000, 'y');
        std::string burst;
        for (std::size_t i = 0; i < c.lines; ++i)
            burst += wire({"1002", "W", std::to_string(i) + padding});
        ASSERT_TRUE(writer.send(burst));
        writer.shutdownSending();
        if (c.roomWaits) {
            // Its input waits for the lagging readers, its close with it.
            ASSERT_TRUE(waitUntil([&] { return room.room.relay().waiting(*writerServer); }));
            EXPECT_TRUE(writerServer->connected());
            EXPECT_TRUE(writerServer->hasPendingInput());
        }

        // The lines, and the list without the writer once it has gone.
        const auto linesAfter = [&] {
            std::vector<Fields> lines;
            for (const Fields &message : reader.messages(mark))
                if (message.at(0) == "6002")
                    lines.push_back(message);
            return lines;
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                readAll();
                return linesAfter().size() >= c.lines;
            },
            4 * kWaitMs))
            << linesAfter().size();
        std::size_t n = 0;
        for (const Fields &message : linesAfter()) {
            ASSERT_EQ(message.at(1), "W" + kSaid + std::to_string(n) + padding);
            ++n;
        }
        EXPECT_EQ(n, c.lines);
        ASSERT_TRUE(waitUntil([&] {
            readAll();
            return room.ended.size() == 1;
        }));
        EXPECT_EQ(room.ended[0].reason, "peer closed");
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// --- One nickname, one person ------------------------------------------------------

// A nickname that a participant holds is refused from another address: the
// joiner reads why, then its connection ends, and the holder stays. From the
// same address (a reconnect while its ghost is still listed) the newcomer takes
// it over and the ghost is closed, as the host's own connection does from
// anyone. Another nickname joins as always.
TEST(NicknameClaim, AHeldNicknameIsRefusedFromElsewhereAndTakenOverFromTheSameAddress)
{
    struct Case {
        const char *what;
        const char *nickname;
        quint32 firstFrom;
        quint32 from;
        bool host;
        enum { Refused, TakesOver, Joins } outcome;
    };
    const Case cases[] = {
        {"the same nickname from another address", "Ann", 0x7F000001, 0x7F000002, false,
         Case::Refused},
        {"the same nickname from the same address", "Ann", 0x7F000001, 0x7F000001, false,
         Case::TakesOver},
        {"the host's own nickname, held from another address", "Ann", 0x7F000002, 0x7F000001,
         true, Case::TakesOver},
        {"another nickname from another address", "Bob", 0x7F000001, 0x7F000002, false,
         Case::Joins},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room;
        Participant &obs = room.connect();
        ASSERT_TRUE(room.join(obs, "Obs"));
        PlainPeer first(room.socket.listeningPort(), 0, 0x7F000001, 64 * 1024, c.firstFrom);
        ASSERT_TRUE(first.send(wire({"1001", "Ann"})));
        ASSERT_TRUE(waitUntil([&] { return obs.listed("Ann"); }));
        PlainPeer second(room.socket.listeningPort(), 0, 0x7F000001, 64 * 1024, c.from);
        ASSERT_TRUE(second.connected());
        ASSERT_TRUE(waitUntil([&] { return room.serverSide(second.localPort()) != nullptr; }));
        if (c.host)
            room.chat.setHostPeer(net::formatIPv4(c.from), second.localPort());
        const std::size_t mark = obs.arrived().lists.size();
        ASSERT_TRUE(second.send(wire({"1001", c.nickname})));

        const std::string fromFirst = net::formatIPv4(c.firstFrom);
        const std::string fromSecond = net::formatIPv4(c.from);
        const auto item = [](const char *name, const std::string &address) {
            return protocol::onlineItem(name, address);
        };
        std::vector<std::string> expectedList;
        switch (c.outcome) {
        case Case::Refused:
            EXPECT_TRUE(waitUntil([&] { return !second.readAvailable(); }));
            EXPECT_FALSE(second.wasReset());
            EXPECT_EQ(second.arrived().lines,
                      (std::vector{protocol::nicknameTakenText("Ann")}));
            expectedList = {item("Obs", kLoopback), item("Ann", fromFirst)};
            break;
        case Case::TakesOver:
            EXPECT_TRUE(waitUntil([&] { return !first.readAvailable(); }));
            expectedList = {item("Obs", kLoopback), item("Ann", fromSecond)};
            break;
        case Case::Joins:
            expectedList = {item("Obs", kLoopback), item("Ann", fromFirst),
                            item("Bob", fromSecond)};
            break;
        }
        // A refused join changes nothing, so no list follows it.
        const std::size_t lists = mark + (c.outcome == Case::Refused ? 0 : 1);
        ASSERT_TRUE(waitUntil([&] {
            return obs.arrived().lists.size() >= lists && obs.arrived().lists.back() == expectedList;
        })) << summaries(obs).back();
        // Who is still there: the holder unless it was the ghost, the newcomer
        // unless it was refused.
        settle();
        EXPECT_EQ(first.readAvailable(), c.outcome != Case::TakesOver);
        EXPECT_EQ(second.readAvailable(), c.outcome != Case::Refused);
        const int open = room.socket.ActiveConnections();
        EXPECT_EQ(open, c.outcome == Case::Joins ? 3 : 2);
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// --- Junk -------------------------------------------------------------------------

// A connection that sends more malformed messages than the flood limit within
// the window is closed, and that is reported once; up to the limit each is
// reported and the connection stays. The others chat on.
// A late joiner gets what was said before it came: right after the first list
// with its join, a line that counts them, then each with its time in front,
// as ordinary chat lines an old peer shows as they are. Only what it missed:
// a line said while it was connected but before its join reached it live.
// The room keeps the last N; 0 keeps nothing. A second join (a rename) gets
// nothing more.
TEST(History, ALateJoinerGetsTheLastLinesItMissedRightAfterItsList)
{
    const auto said = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
    const std::string at = server::History::timePrefix(said);
    ASSERT_EQ(at.size(), 8u);
    EXPECT_TRUE(at.front() == '[' && at[3] == ':' && at.substr(6) == "] ") << at;
    struct Case {
        int capacity;
        int linesBefore;
        std::vector<std::string> history; // after the count line
    };
    const Case cases[] = {
        {50, 0, {}},
        {50, 1, {"l1"}},
        // The room keeps three: l3, l4 and the line Bob had live.
        {3, 4, {"l3", "l4"}},
        {0, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", " +
                     std::to_string(c.linesBefore) + " lines");
        RoomRig rig;
        rig.chat.history().setCapacity(c.capacity);
        rig.chat.history().setClock([&] { return said; });
        Participant &ann = rig.connect();
        ASSERT_TRUE(ann.join("Ann"));
        for (int i = 1; i <= c.linesBefore; ++i) {
            // Built by appending: GCC 12's optimizer misreads "l" + std::string
            // as an overlapping copy.
            std::string line = "l";
            line += std::to_string(i);
            ann.send(wire({"1002", "Ann", line}));
        }
        ASSERT_TRUE(waitUntil([&] { return ann.arrived().lines.size() == std::size_t(c.linesBefore); }));

        // Connected before the next line, joined after it: that line came live.
        Participant &bob = rig.connect();
        ann.send(wire({"1002", "Ann", "live"}));
        ASSERT_TRUE(bob.waitForText("Ann" + kSaid + "live"));
        const std::size_t before = bob.count();
        bob.send(wire({"1001", "Bob"}));
        ASSERT_TRUE(waitUntil([&] { return bob.listed("Bob"); }));
        ann.send(wire({"1002", "Ann", "after"}));
        ASSERT_TRUE(bob.waitForText("Ann" + kSaid + "after"));
        std::vector<std::string> expected{"6001"};
        if (!c.history.empty()) {
            expected.push_back(protocol::historyCountText(static_cast<long long>(c.history.size())));
            for (const std::string &line : c.history)
                expected.push_back(at + "Ann" + kSaid + line);
        }
        expected.push_back("Ann" + kSaid + "after");
        std::vector<std::string> got;
        for (const protocol::Fields &message : bob.messages(before))
            got.push_back(message[0] == "6001" ? "6001" : protocol::field(message, 1));
        EXPECT_EQ(got, expected);

        // A rename is no first join.
        const std::size_t renamed = bob.count();
        bob.send(wire({"1001", "Bobby"}));
        ann.send(wire({"1002", "Ann", "end"}));
        ASSERT_TRUE(bob.waitForText("Ann" + kSaid + "end"));
        EXPECT_EQ(bob.count(), renamed + 2); // the list and the line
    }
}

TEST(JunkFlood, MoreMalformedMessagesThanTheLimitCloseThatConnection)
{
    const std::string junk = "junk\r\x1b";
    const std::string junkError = "'junk' is not a valid integer value";
    const std::string floodReport =
        "Connection from 127.0.0.1 closed: more than 50 malformed messages within 10 s";
    struct Case {
        const char *what;
        std::string bytes; // written by Eve in one go, then a line
        std::size_t junkErrors;
        bool cut;
        std::vector<std::string> annGets; // before Ann's check line
    };
    const Case cases[] = {
        {"fifty in one write", repeated(50, junk), 50, false, {line("Eve", "still here")}},
        {"fifty-one in one write", repeated(51, junk), 50, true, {list({"Ann"})}},
        {"fifty-one with good lines between",
         repeated(25, junk) + wire({"1002", "Eve", "between"}) + repeated(26, junk),
         50,
         true,
         {line("Eve", "between"), list({"Ann"})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room;
        Participant &ann = room.connect();
        ASSERT_TRUE(room.join(ann, "Ann"));
        Participant &eve = room.connect();
        ASSERT_TRUE(room.join(eve, "Eve"));
        const std::size_t mark = ann.count();

        eve.send(c.bytes + wire({"1002", "Eve", "still here"}));
        if (c.cut) {
            ASSERT_TRUE(eve.waitClosed());
        }
        ASSERT_TRUE(ann.waitForCount(mark + c.annGets.size()));
        ann.send(wire({"1002", "Ann", "check"}));
        std::vector<std::string> expected = c.annGets;
        expected.push_back(line("Ann", "check"));
        ASSERT_TRUE(ann.waitForCount(mark + expected.size()));
        EXPECT_EQ(summaries(ann, mark), expected);

        std::vector<std::string> errors(c.junkErrors, junkError);
        if (c.cut)
            errors.push_back(floodReport);
        EXPECT_EQ(room.report.errors, errors);
        if (c.cut) {
            ASSERT_TRUE(waitUntil([&] { return room.ended.size() == 1; }));
            EXPECT_EQ(room.ended[0].reason, "flood");
            EXPECT_EQ(room.chat.table().size(), 1u);
        } else {
            EXPECT_TRUE(room.ended.empty());
        }
    }
}

// The flood limit counts over a sliding window of time.
TEST(JunkFlood, CounterCountsWithinTheWindowOnly)
{
    using std::chrono::milliseconds;
    struct Case {
        const char *what;
        std::vector<int> atMs; // times of the malformed messages
        int limit;
        int windowMs;
        bool flood; // after the last one
    };
    const auto spread = [](int n, int stepMs) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i)
            out.push_back(i * stepMs);
        return out;
    };
    const Case cases[] = {
        {"as many as the limit at once", std::vector<int>(50, 0), 50, 10000, false},
        {"one more than the limit at once", std::vector<int>(51, 0), 50, 10000, true},
        {"one more than the limit within the window", spread(51, 199), 50, 10000, true},
        {"one more than the limit, spread wider than the window", spread(51, 201), 50, 10000,
         false},
        {"the oldest just left the window", {0, 10, 1011}, 2, 1000, false},
        {"the oldest still in the window", {0, 10, 1000}, 2, 1000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server::JunkCounter counter;
        const auto start = server::JunkCounter::Clock::time_point{};
        bool flood = false;
        for (std::size_t i = 0; i < c.atMs.size(); ++i) {
            flood =
                counter.note(start + milliseconds(c.atMs[i]), c.limit, milliseconds(c.windowMs));
            if (i + 1 < c.atMs.size()) {
                ASSERT_FALSE(flood) << "message " << i;
            }
        }
        EXPECT_EQ(flood, c.flood);
    }
}

// Ten thousand malformed messages in one write (the flood limit lifted): each
// is reported, the good line after them is relayed, nobody is cut.
TEST(JunkFlood, TenThousandMalformedMessagesAreEachReported)
{
    RoomRig room;
    room.chat.setFloodLimit(1000000, std::chrono::seconds(10));
    Participant &ann = room.connect();
    ASSERT_TRUE(room.join(ann, "Ann"));
    Participant &eve = room.connect();
    ASSERT_TRUE(room.join(eve, "Eve"));

    eve.send(repeated(10000, "1001\x1b") + wire({"1002", "Eve", "done"}));
    ASSERT_TRUE(ann.waitForCount(3));
    EXPECT_EQ(summaries(ann, 2), (std::vector{line("Eve", "done")}));
    EXPECT_EQ(room.report.errors.size(), 10000u);
    EXPECT_EQ(room.report.errors.front(), "List index out of bounds (1)");
    EXPECT_TRUE(room.ended.empty());
}

// --- How a room closes ---------------------------------------------------------

// close() returns at once; what arrived before it is still relayed, every
// connection then ends in order, `closed` says that none was cut, the online
// count falls to nobody, and the room opens again afterwards.
TEST(RoomClose, RelaysWhatCameBeforeThenEndsEveryConnectionInOrder)
{
    // Before the rig: the rig's end still counts the room down.
    std::vector<int> online;
    RoomRig rig;
    QObject::connect(&rig.room, &server::Room::onlineCountChanged, &rig.room,
                     [&](int count) { online.push_back(count); });
    int cut = -1;
    QObject::connect(&rig.room, &server::Room::closed, &rig.room, [&](int n) { cut = n; });
    Participant &ann = rig.connect();
    ASSERT_TRUE(rig.join(ann, "Ann"));
    Participant &bob = rig.connect();
    ASSERT_TRUE(rig.join(bob, "Bob"));
    EXPECT_EQ(online, (std::vector{1, 2}));
    EXPECT_EQ(rig.room.onlineCount(), 2);

    const std::size_t annHad = ann.count();
    const std::size_t bobHad = bob.count();
    bob.send(wire({"1002", "Bob", "bye"}));
    ASSERT_TRUE(rig.arrived({bob.localPort()}));
    rig.room.close(server::Room::kCloseDeadline);
    EXPECT_TRUE(rig.room.isClosing());
    EXPECT_FALSE(rig.room.isOpen());
    EXPECT_EQ(cut, -1) << "closed before the event loop ran";

    EXPECT_TRUE(waitUntil([&] { return cut >= 0; }));
    EXPECT_EQ(cut, 0);
    EXPECT_TRUE(ann.waitClosed());
    EXPECT_TRUE(bob.waitClosed());
    // What was said before the close, then the room's own last line.
    const std::vector<std::string> last{line("Bob", "bye"),
                                        "6002 " + std::string(protocol::kRoomClosedLine)};
    EXPECT_EQ(summaries(ann, annHad), last);
    EXPECT_EQ(summaries(bob, bobHad), last);
    EXPECT_EQ(online.back(), 0);
    EXPECT_EQ(rig.room.connectionCount(), 0);
    ASSERT_EQ(rig.ended.size(), 2u);
    for (const RoomRig::Ended &end : rig.ended)
        EXPECT_EQ(end.reason, "closed");
    EXPECT_TRUE(rig.report.errors.empty());

    rig.room.open(0);
    EXPECT_TRUE(rig.room.isOpen());
    EXPECT_NE(rig.room.port(), 0);
}

// A port is a number from 0 to 65535: anything else is refused, never taken
// for the port its low 16 bits name.
TEST(RoomOpen, APortOutsideSixteenBitsIsRefusedNotWrapped)
{
    const int free = testing_support::freePort();
    for (const int port : {-1, 65536, 65536 + free, 70000}) {
        SCOPED_TRACE(port);
        RecordingReport report;
        server::Room room(report);
        try {
            room.open(port);
            ADD_FAILURE() << "opened on port " << room.port();
        } catch (const net::SocketFailure &failure) {
            EXPECT_EQ(failure.code(), EINVAL);
        }
        EXPECT_FALSE(room.isOpen());
        EXPECT_TRUE(report.errors.empty());
    }
}

// Whoever destroys a room that is still open (its owner going away) ends every
// connection, and nothing of the room is heard again: no observer call, no
// signal, no error, whether lines were still arriving, a close was under way
// or a peer had just gone.
TEST(RoomEnd, ARoomDestroyedOpenEndsEveryConnectionAndTellsNobody)
{
    struct Counting : server::RoomObserver {
        int calls = 0;
        void joined(const server::TClientTable &) override { ++calls; }
        void joinRefused(std::uint64_t, const std::string &, const std::string &,
                         Refusal) override
        {
            ++calls;
        }
        void left(std::uint64_t, const std::string &, const std::string &) override { ++calls; }
        void ended(std::uint64_t, const std::string &, const std::string &,
                   const net::Ending &) override
        {
            ++calls;
        }
        void cutAtClose(std::uint64_t, const std::string &, const std::string &,
                        std::int64_t) override
        {
            ++calls;
        }
        void connectionError(std::uint64_t, const std::string &, const std::string &,
                             const std::string &) override
        {
            ++calls;
        }
    };
    enum class Then { LinesArriving, Closing, APeerGone };
    for (const auto &[what, then] : {std::pair{"lines still arriving", Then::LinesArriving},
                                     std::pair{"a close under way", Then::Closing},
                                     std::pair{"a peer just gone", Then::APeerGone}}) {
        SCOPED_TRACE(what);
        RecordingReport report;
        Counting observer;
        int emitted = 0;
        auto room = std::make_unique<server::Room>(report, &observer);
        QObject::connect(room.get(), &server::Room::closed, [&] { ++emitted; });
        QObject::connect(room.get(), &server::Room::onlineCountChanged, [&] { ++emitted; });
        room->open(0);
        std::vector<std::unique_ptr<Participant>> peers;
        for (int i = 0; i < 4; ++i) {
            peers.push_back(std::make_unique<Participant>(room->port()));
            ASSERT_TRUE(peers.back()->join(numbered("P", static_cast<std::size_t>(i))));
        }
        ASSERT_TRUE(waitUntil([&] { return room->onlineCount() == 4; }));
        for (std::size_t i = 0; i < peers.size(); ++i)
            for (int k = 0; k < 200; ++k)
                peers[i]->send(wire({"1002", numbered("P", i), std::string(300, 'x')}));
        // Some of it handled, some still on its way.
        QCoreApplication::processEvents();
        if (then == Then::Closing)
            room->close(server::Room::kCloseDeadline);
        if (then == Then::APeerGone) {
            peers[0]->close();
            ASSERT_TRUE(waitUntil([&] { return room->connectionCount() == 3; }));
        }
        const int heard = observer.calls;
        const int emittedBefore = emitted;
        room.reset();
        for (std::size_t i = then == Then::APeerGone ? 1 : 0; i < peers.size(); ++i)
            EXPECT_TRUE(peers[i]->waitClosed()) << "peer " << i;
        EXPECT_EQ(observer.calls, heard);
        EXPECT_EQ(emitted, emittedBefore);
        EXPECT_TRUE(report.errors.empty());
    }
}

// The count follows the people in the room however they go: a peer that
// closes without a leave is no longer counted, as it is gone from the list.
TEST(RoomCount, APeerThatJustClosesIsNoLongerCounted)
{
    // Before the rig: the rig's end still counts the room down.
    std::vector<int> online;
    RoomRig rig;
    QObject::connect(&rig.room, &server::Room::onlineCountChanged, &rig.room,
                     [&](int count) { online.push_back(count); });
    Participant &ann = rig.connect();
    ASSERT_TRUE(rig.join(ann, "Ann"));
    Participant &bob = rig.connect();
    ASSERT_TRUE(rig.join(bob, "Bob"));
    bob.close();
    EXPECT_TRUE(waitUntil([&] { return rig.room.onlineCount() == 1; }));
    EXPECT_EQ(online, (std::vector{1, 2, 1}));
}

// --- However a connection ends --------------------------------------------------

// Every way a connection ends goes through one exit: the owner hears of it once,
// with the connection's id, its peer's address and port and the reason, and
// the connection's records are freed (it had joined twice).
TEST(ConnectionEnd, EveryWayOfEndingIsAnnouncedOnceAndFreesTheRecords)
{
    struct Case {
        const char *what;
        std::function<void(PlainPeer &, RoomRig &)> end;
        std::string reason;
    };
    const Case cases[] = {
        {"a leave", [](PlainPeer &peer, RoomRig &) { peer.send(wire({"1003"})); }, "left"},
        {"a close without a leave", [](PlainPeer &peer, RoomRig &) { peer.close(); },
         "peer closed"},
        {"a reset", [](PlainPeer &peer, RoomRig &) { peer.reset(); }, "peer closed"},
        {"a message without an end",
         [](PlainPeer &peer, RoomRig &) { peer.send(std::string(64 * 1024 + 1, 'z')); },
         "receive limit 65536"},
        {"a flood of junk",
         [](PlainPeer &peer, RoomRig &) { peer.send(repeated(51, "junk\r\x1b")); }, "flood"},
        {"the room ends", [](PlainPeer &, RoomRig &room) { room.socket.Close(); }, "closed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room;
        Participant &obs = room.connect();
        ASSERT_TRUE(room.join(obs, "Obs"));
        PlainPeer peer(room.socket.listeningPort());
        ASSERT_TRUE(
            peer.send(wire({"1001", "Pat"}) +
                      wire({"1001", std::string(server::ChatServer::kMaxNicknameBytes, 'p')})));
        ASSERT_TRUE(waitUntil([&] { return room.chat.table().size() == 3; }));
        const net::Connection *server = room.serverSide(peer.localPort());
        ASSERT_NE(server, nullptr);
        const std::uint64_t id = server->id();
        const quint16 port = peer.localPort();
        ASSERT_TRUE(waitUntil([&] {
            peer.readAvailable();
            return server->unsentBytes() == 0;
        }));
        peer.readAvailable();

        c.end(peer, room);
        ASSERT_TRUE(waitUntil([&] {
            peer.readAvailable();
            return !room.ended.empty() && room.chat.table().size() <= 1;
        })) << room.ended.size()
            << " ended, " << room.chat.table().size() << " records";
        settle();
        const auto ended = std::find_if(room.ended.begin(), room.ended.end(),
                                        [&](const RoomRig::Ended &e) { return e.id == id; });
        ASSERT_NE(ended, room.ended.end());
        EXPECT_EQ(ended->address, kLoopback);
        EXPECT_EQ(ended->port, port);
        EXPECT_EQ(ended->reason, c.reason);
        if (room.socket.Active()) {
            EXPECT_EQ(room.ended.size(), 1u);
            EXPECT_EQ(room.chat.table().size(), 1u);
        } else {
            EXPECT_EQ(room.ended.size(), 2u); // the observer's too
        }
    }
}

} // namespace

// --- Ways into a room that takes TLS ----------------------------------------------

namespace {

// The bytes a participant on 127.0.0.1 gets for the list of `names`, exactly.
std::string listBytes(const std::vector<std::string> &names)
{
    std::vector<std::string> items;
    for (const std::string &name : names)
        items.push_back(protocol::onlineItem(name, kLoopback));
    return protocol::onlineListMessage(protocol::writeOnlineList(items));
}

std::string chatBytes(const std::string &speaker, const std::string &text)
{
    return protocol::chatLineMessage(protocol::composeChatLine(speaker, text));
}

// The server's end of a connection from `port`, opening or not.
net::Connection *waitServerSide(const RoomRig &room, quint16 port)
{
    waitUntil([&] { return room.serverSide(port) != nullptr; });
    return room.serverSide(port);
}

// Waits until the server has read everything that arrived on `connection`.
bool drained(const net::Connection *connection)
{
    return waitUntil([&] {
        return net::pendingInput(static_cast<int>(connection->descriptor())) == 0;
    });
}

} // namespace

// One room that takes TLS beside the plain protocol, on one port, and every
// way of coming into it, each with its outcome. Ann, an old plain peer, is
// in the room first and sees only what concerns her.
TEST(WaysIn, EachWayIntoARoomThatTakesTlsHasItsOutcome)
{
    enum class Way {
        Plain,           // an old peer: its join first, the plain protocol
        Tls,             // our client with TLS, the pinned certificate
        ChangedCert,     // our client, pinned to another certificate
        Silent,          // connects and sends nothing
        SplitHandshake,  // 0x16 alone, then the rest of the ClientHello
        StalledHandshake // half a ClientHello, then nothing
    };
    enum class Outcome { Joined, PlainRefused, PasswordRefused, CertificateRefused, Waits, Dropped };
    struct Case {
        const char *what;
        Way way;
        std::optional<std::string> roomPassword;
        bool plainAllowed;
        std::optional<std::string> password;
        Outcome outcome;
    };
    const Case cases[] = {
        {"an old plain peer joins, byte for byte as ever", Way::Plain, {}, true, {}, Outcome::Joined},
        {"TLS with the pinned certificate joins and chats", Way::Tls, {}, true, {}, Outcome::Joined},
        {"TLS with the room's password joins", Way::Tls, "s3cret 密", true, "s3cret 密",
         Outcome::Joined},
        {"TLS to a changed certificate is refused by the client", Way::ChangedCert, {}, true, {},
         Outcome::CertificateRefused},
        {"plain while a password is set is refused with a line", Way::Plain, "pw", true, {},
         Outcome::PlainRefused},
        {"plain where the host lets none in is refused with a line", Way::Plain, {}, false, {},
         Outcome::PlainRefused},
        {"a wrong password is refused", Way::Tls, "pw", true, "wrong", Outcome::PasswordRefused},
        {"no password where one is set is refused", Way::Tls, "pw", true, {},
         Outcome::PasswordRefused},
        {"a silent connection waits and is sent nothing", Way::Silent, {}, true, {},
         Outcome::Waits},
        {"0x16 alone, then 0x03 in a later read, still goes TLS", Way::SplitHandshake, {}, true,
         {}, Outcome::Joined},
        {"a handshake that stalls is dropped at its deadline", Way::StalledHandshake, {}, true, {},
         Outcome::Dropped},
    };
    const std::string pin = testing_support::testServerContext()->fingerprint();
    const std::string changed = net::fingerprintOf(testing_support::otherIdentity().certificatePem);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RoomRig room([](net::FlowLimits &limits) {
            limits.handshakeTimeout = std::chrono::milliseconds(300);
        });
        room.room.setTls(testing_support::testServerContext());
        server::RoomAccess access;
        if (c.roomPassword)
            access.password.emplace(*c.roomPassword);
        access.plainAllowed = c.plainAllowed;
        room.room.setAccess(std::move(access));
        const quint16 port = room.socket.listeningPort();

        // Ann may be plain only where plain peers come in; a TLS Ann
        // otherwise, with the room's password.
        std::unique_ptr<TlsParticipant> tlsAnn;
        Participant *plainAnn = nullptr;
        if (c.plainAllowed && !c.roomPassword) {
            plainAnn = &room.connect();
            ASSERT_TRUE(room.join(*plainAnn, "Ann"));
        } else {
            tlsAnn = std::make_unique<TlsParticipant>(port, pin, c.roomPassword);
            ASSERT_TRUE(tlsAnn->join("Ann"));
        }
        const auto annCount = [&] { return plainAnn ? plainAnn->count() : tlsAnn->count(); };
        const std::size_t annBefore = annCount();

        switch (c.way) {
        case Way::Plain: {
            Participant bob(port);
            ASSERT_TRUE(bob.waitConnected());
            bob.send(wire({"1001", "Bob"}));
            if (c.outcome == Outcome::PlainRefused) {
                ASSERT_TRUE(bob.waitClosed());
                EXPECT_EQ(hex(bob.received()),
                          hex(protocol::chatLineMessage(c.roomPassword
                                                            ? protocol::kPlainRefusedForPassword
                                                            : protocol::kPlainRefused)));
                ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }));
                EXPECT_EQ(room.ended.back().reason, "plain refused");
                break;
            }
            ASSERT_TRUE(bob.waitForCount(1));
            bob.send(wire({"1002", "Bob", "hello"}));
            ASSERT_TRUE(bob.waitForCount(2));
            EXPECT_EQ(hex(bob.received()), hex(listBytes({"Ann", "Bob"}) + chatBytes("Bob", "hello")));
            EXPECT_EQ(hex(plainAnn->received().substr(plainAnn->received().size() -
                                                      bob.received().size())),
                      hex(bob.received()));
            break;
        }
        case Way::Tls:
        case Way::ChangedCert: {
            TlsParticipant bob(port, c.way == Way::Tls ? pin : changed, c.password);
            if (c.outcome == Outcome::CertificateRefused) {
                ASSERT_TRUE(waitUntil([&] { return bob.failed(); }));
                EXPECT_EQ(bob.errors(), std::vector<int>{EKEYREJECTED});
                EXPECT_EQ(bob.fingerprint(), pin);
                EXPECT_EQ(bob.count(), 0u);
                ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }));
                EXPECT_EQ(room.ended.back().reason, "peer closed");
                break;
            }
            ASSERT_TRUE(bob.waitConnected());
            EXPECT_EQ(bob.fingerprint(), pin);
            bob.send(wire({"1001", "Bob"}));
            if (c.outcome == Outcome::PasswordRefused) {
                ASSERT_TRUE(bob.waitClosed());
                const std::string text =
                    c.password ? std::string(protocol::kPasswordWrong) : std::string(protocol::kPasswordNeeded);
                EXPECT_EQ(summariesOf(bob.arrived().messages()),
                          (std::vector<std::string>{"7002 password " + text}));
                ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }));
                EXPECT_EQ(room.ended.back().reason, "refused 1");
                break;
            }
            ASSERT_TRUE(bob.waitForCount(3));
            bob.send(wire({"1002", "Bob", "hello"}));
            ASSERT_TRUE(bob.waitForCount(5));
            // Its hello answered, then the list with the count of plain
            // participants after it, then the line with its number before it.
            const std::string plain = plainAnn ? "1" : "0";
            EXPECT_EQ(summariesOf(bob.arrived().messages()),
                      (std::vector<std::string>{"7001 1 plaincount,resume", list({"Ann", "Bob"}),
                                                "7003 " + plain, "7004 1 1", line("Bob", "hello")}));
            break;
        }
        case Way::Silent: {
            PlainPeer silent(port);
            const net::Connection *server = waitServerSide(room, silent.localPort());
            ASSERT_NE(server, nullptr);
            Participant &bob = room.connect();
            ASSERT_TRUE(room.join(bob, "Bob"));
            bob.send(wire({"1002", "Bob", "anyone?"}));
            ASSERT_TRUE(bob.waitForCount(2));
            settle();
            silent.readAvailable();
            EXPECT_EQ(silent.received(), "");
            EXPECT_TRUE(server->opening());
            EXPECT_TRUE(room.ended.empty());
            break;
        }
        case Way::SplitHandshake:
        case Way::StalledHandshake: {
            ManualTlsPeer bob(port);
            ASSERT_TRUE(bob.connected());
            const std::string flight = bob.firstFlight();
            ASSERT_GT(flight.size(), 2u);
            ASSERT_EQ(flight.substr(0, 2), std::string("\x16\x03"));
            if (c.way == Way::StalledHandshake) {
                ASSERT_TRUE(bob.sendRaw(flight.substr(0, flight.size() / 2)));
                ASSERT_TRUE(bob.waitClosed());
                ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }));
                EXPECT_EQ(room.ended.back().reason, "handshake " + std::to_string(ETIMEDOUT));
                break;
            }
            ASSERT_TRUE(bob.sendRaw(flight.substr(0, 1)));
            // The server has read the lone byte before the rest comes.
            net::Connection *side = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                for (int i = 0; i < room.socket.ActiveConnections() && !side; ++i)
                    if (room.socket.Connections(i)->opening())
                        side = room.socket.Connections(i);
                return side != nullptr;
            }));
            ASSERT_TRUE(drained(side));
            settle();
            ASSERT_TRUE(bob.sendRaw(flight.substr(1)));
            ASSERT_TRUE(bob.finishHandshake());
            ASSERT_TRUE(bob.sendPlain(protocol::clientHelloMessage(1, std::nullopt) +
                                      wire({"1001", "Bob"})));
            ASSERT_TRUE(bob.readUntil([&] { return bob.arrived().lists.size() == 1; }));
            EXPECT_EQ(bob.arrived().lists[0].size(), 2u);
            EXPECT_TRUE(side->secure());
            break;
        }
        }
        // Ann saw nothing of a way in that did not end in a join.
        if (c.outcome != Outcome::Joined && c.way != Way::Silent) {
            settle();
            EXPECT_EQ(annCount(), annBefore);
        }
        EXPECT_TRUE(room.report.errors.empty());
    }
}

// A TLS reader that stops reading is judged as a plain one is, by the
// plaintext its system acknowledged: writers wait for it no longer than the
// hold limit, it is left behind, and once it has taken nothing for the stall
// timeout it is cut, alone, while the plain participants chat on.
TEST(ByteFlow, ATlsReaderThatStopsReadingIsLeftBehindAndCutAsAPlainOne)
{
    RoomRig room([](net::FlowLimits &limits) { limits.stallTimeout = std::chrono::milliseconds(1000); });
    room.room.setTls(testing_support::testServerContext());
    const qint64 ahead = room.socket.limits().aheadBytes;
    Participant &ann = room.connect();
    ASSERT_TRUE(room.join(ann, "Ann"));
    Participant &bob = room.connect();
    ASSERT_TRUE(room.join(bob, "Bob"));
    TlsParticipant lag(room.socket.listeningPort(), testing_support::testServerContext()->fingerprint());
    ASSERT_TRUE(lag.waitConnected());
    lag.setReceiveBuffer(4096);
    ASSERT_TRUE(lag.join("Lag"));
    const QPointer<net::Connection> lagServer = waitServerSide(room, lag.localPort());
    ASSERT_NE(lagServer, nullptr);
    ASSERT_TRUE(lagServer->secure());
    net::FlowLimits limits = lagServer->limits();
    limits.sendBufferBytes = limits.smallSendBufferBytes = 4096;
    lagServer->setLimits(limits);
    lag.setReading(false);
    ASSERT_TRUE(waitUntil([&] { return ann.listed("Lag") && bob.listed("Lag"); }));

    std::size_t annCount = ann.count(), bobCount = bob.count();
    const std::string padding(8 * 1024, 'x');
    bool held = false;
    for (std::size_t i = 0; lagServer && lagServer->connected() && lagServer->unsentBytes() < 4 * ahead;
         ++i) {
        ASSERT_LT(i, 1000u);
        Participant &talker = i % 2 ? bob : ann;
        talker.send(wire({"1002", i % 2 ? "Bob" : "Ann", std::to_string(i) + padding}));
        ASSERT_TRUE(waitUntil([&] {
            for (int k = 0; k < room.socket.ActiveConnections(); ++k)
                held = held || room.room.relay().waiting(*room.socket.Connections(k));
            return ann.count() > annCount && bob.count() > bobCount;
        })) << "line " << i;
        ++annCount;
        ++bobCount;
    }
    EXPECT_TRUE(held);
    ASSERT_TRUE(lagServer && lagServer->connected());
    EXPECT_TRUE(room.room.relay().leftBehind(*lagServer));
    // What the relay counted as sent is plaintext, never ahead of what the
    // queue let go of.
    EXPECT_LE(lagServer->deliveredBytes(), lagServer->sentBytes());

    ASSERT_TRUE(waitUntil([&] { return !room.ended.empty(); }, 2 * kWaitMs));
    ASSERT_EQ(room.ended.size(), 1u);
    EXPECT_EQ(room.ended[0].port, lag.localPort());
    EXPECT_EQ(room.ended[0].reason, "took nothing for 1000 ms");
    ann.send(wire({"1002", "Ann", "still here"}));
    ASSERT_TRUE(bob.waitForCount(bobCount + 2));
    EXPECT_EQ(summaries(bob, bobCount),
              (std::vector<std::string>{list({"Ann", "Bob"}), line("Ann", "still here")}));
    EXPECT_TRUE(room.report.errors.empty());
}
