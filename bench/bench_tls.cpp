// A room that takes TLS, in this process, with N participants of our own
// client socket joining at once: all plain, then all with TLS, each timed
// until every participant holds the list of all N; then lines from one of
// them, timed until all N have each. Server and clients share this one
// thread, so with TLS both ends' cryptography is in the figures.
//
//   build/release/bench/bench_tls [participants] [lines]

#include "BenchSupport.h"
#include "ClientSocket.h"
#include "Extension.h"
#include "OnlineList.h"
#include "Room.h"
#include "TlsIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// One participant and what its OnRead has tallied so far. listed is overwritten by each online
// list that arrives, while lines only grows, by one for each 6002 message.
struct Member {
    std::unique_ptr<net::TClientSocket> socket;
    std::size_t listed = 0;
    std::size_t lines = 0;
};

// Builds a fresh room and fresh clients for one measurement, so the plain and TLS runs share no
// connections. It works in two timed phases, joining and then relaying, each ended by a wait on
// the tallies in members.
void run(bool secure, std::size_t count, int lineCount)
{
    bench::PrintingReport report;
    server::Room room(report);
    const net::TlsIdentity identity = net::makeSelfSigned("bench room");
    const std::shared_ptr<const net::TlsContext> context = net::TlsContext::server(identity);
    // Set in the plain run too: the room is the same in both runs, and only the clients' Secure
    // differs.
    room.setTls(context);
    room.open(0);
    // Sized once and not grown afterwards, because each OnRead keeps a reference to its element,
    // which a reallocation would leave dangling.
    std::vector<Member> members(count);
    QElapsedTimer clock;
    clock.start();
    for (std::size_t i = 0; i < count; ++i) {
        Member &member = members[i];
        member.socket = std::make_unique<net::TClientSocket>();
        net::TClientSocket &socket = *member.socket;
        socket.Address = "127.0.0.1";
        socket.Port = room.port();
        socket.Secure = secure;
        socket.Pin = context->fingerprint();
        socket.setConnectTimeout(60000);
        // The index is captured by value, since this runs from the event loop after i has moved
        // on.
        socket.OnConnect = [i](net::TClientSocket *, net::Connection *c) {
            c->send(protocol::joinMessage("p" + std::to_string(i)));
        };
        socket.OnRead = [&member](net::TClientSocket *, net::Connection *c) {
            std::vector<protocol::Fields> messages;
            c->receiveMessages(messages);
            for (const protocol::Fields &m : messages) {
                if (m.size() >= 2 && m[0] == "6001")
                    member.listed = protocol::readOnlineList(m[1]).size();
                else if (!m.empty() && m[0] == "6002")
                    ++member.lines;
            }
        };
        // A member that fails before its list is full is not opened again here, so the join wait
        // runs out and prints NO.
        socket.OnError = [](net::TClientSocket *, net::Connection *, net::ErrorEvent, int &code) {
            std::fprintf(stderr, "client error %d\n", code);
            code = 0;
        };
        socket.Open();
    }
    const bool joined = bench::waitUntil([&] {
        for (const Member &m : members)
            if (m.listed < count)
                return false;
        return true;
    });
    const double joinSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
    clock.restart();
    for (int l = 0; l < lineCount; ++l)
        members[0].socket->Socket()->send(
            protocol::sayMessage("p0", "line " + std::to_string(l) + std::string(80, 'x')));
    // The sender counts as well: member 0 must get its own lines back.
    const bool relayed = bench::waitUntil([&] {
        for (const Member &m : members)
            if (m.lines < static_cast<std::size_t>(lineCount))
                return false;
        return true;
    });
    const double lineSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
    // With 1000 participants and 200 lines there are 200000 deliveries, so 0.5 s gives 400000 a
    // second. The clock counts whole milliseconds and can read 0, hence the lower bound on the
    // divisor.
    std::printf("%-5s %zu participants: all joined %s in %.2f s; %d lines to all %s in %.3f s "
                "(%.0f deliveries/s)\n",
                secure ? "TLS" : "plain", count, joined ? "yes" : "NO", joinSeconds, lineCount,
                relayed ? "yes" : "NO", lineSeconds,
                static_cast<double>(count) * lineCount / std::max(lineSeconds, 1e-6));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 200;
    run(false, count, lines);
    run(true, count, lines);
    return 0;
}
