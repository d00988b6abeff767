// How a room's participants come back when their host goes and returns: N
// clients in one room, each trying again on its own with client::Backoff (the
// policy the window uses), the room gone for a while and then back on the
// same port. Prints how many are back within the first second after the
// room returned, within ten, and when the last one is.
//
//   bench_rejoin [participants [seconds the room is gone [closed]]]
//
// With "closed" the host closes its room (its last line says so) and every
// client waits for it to be announced again, then tries within the first
// window of its backoff, as the window does; otherwise the room goes without a
// word (a fault) and the clients back off from the moment it went.

#include "Backoff.h"
#include "BenchSupport.h"
#include "ClientSocket.h"
#include "Protocol.h"
#include "Room.h"
#include "SocketTuning.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Rejoiner {
    net::TClientSocket socket;
    client::Backoff backoff;
    QTimer retry;
    // Milliseconds since the room came back when this one was in again; -1
    // while it is not.
    qint64 backAt = -1;
    bool joinedOnce = false;
};

} // namespace

int main(int argc, char **argv)
{
    const std::size_t participants = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const int goneMs = argc > 2 ? std::atoi(argv[2]) * 1000 : 5000;
    const bool closed = argc > 3 && std::string(argv[3]) == "closed";
    net::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    bench::PrintingReport report;

    auto room = std::make_unique<server::Room>(report);
    room->open(0);
    const quint16 port = room->port();
    QElapsedTimer sinceBack;
    bool roomUp = true;

    std::vector<std::unique_ptr<Rejoiner>> clients;
    for (std::size_t i = 0; i < participants; ++i) {
        auto rejoiner = std::make_unique<Rejoiner>();
        Rejoiner *r = rejoiner.get();
        r->retry.setSingleShot(true);
        r->socket.Address = "127.0.0.1";
        r->socket.Port = port;
        QObject::connect(&r->retry, &QTimer::timeout, [r] { r->socket.Open(); });
        const std::string join = protocol::joinMessage("p" + std::to_string(i));
        r->socket.OnConnect = [r, join, &sinceBack, &roomUp](net::TClientSocket *, net::Connection *c) {
            c->send(join);
            r->backoff.connected(client::Backoff::Clock::now());
            if (r->joinedOnce && roomUp && r->backAt < 0)
                r->backAt = sinceBack.elapsed();
            r->joinedOnce = true;
        };
        r->socket.OnRead = [](net::TClientSocket *, net::Connection *c) { c->receiveAll(); };
        const auto again = [r, participants, closed] {
            if (closed)
                return; // waits for the room to be announced again
            r->backoff.setCrowd(participants);
            r->retry.start(r->backoff.next());
        };
        r->socket.OnDisconnect = [r, again, participants](net::TClientSocket *, net::Connection *) {
            r->backoff.lost(client::Backoff::Clock::now());
            r->backoff.setCrowd(participants);
            again();
        };
        r->socket.OnError = [r, participants](net::TClientSocket *, net::Connection *,
                                              net::ErrorEvent event, int &code) {
            code = 0;
            if (event == net::ErrorEvent::Connect) {
                r->backoff.setCrowd(participants);
                r->retry.start(r->backoff.next());
            }
        };
        clients.push_back(std::move(rejoiner));
        r->socket.Open();
    }
    const auto allIn = [&] {
        return room->onlineCount() == static_cast<int>(participants);
    };
    if (!bench::waitUntil(allIn, 120000)) {
        std::fprintf(stderr, "only %d of %zu joined\n", room->onlineCount(), participants);
        return 1;
    }

    // The room goes: without a word (destroyed open), or closed by its host.
    if (closed) {
        room->close();
        bench::waitUntil([&] { return !room->isOpen() && !room->isClosing(); }, 10000);
    }
    roomUp = false;
    room.reset();
    QElapsedTimer gone;
    gone.start();
    bench::waitUntil([&] { return gone.elapsed() >= goneMs; }, goneMs + 1000);

    room = std::make_unique<server::Room>(report);
    room->open(port);
    roomUp = true;
    sinceBack.start();
    if (closed) {
        // Announced again: each tries within its first window.
        for (auto &r : clients) {
            r->backoff.reset();
            r->backoff.setCrowd(participants);
            r->retry.start(r->backoff.next());
        }
    }
    const bool back = bench::waitUntil(allIn, 180000);

    std::vector<qint64> times;
    for (const auto &r : clients)
        if (r->backAt >= 0)
            times.push_back(r->backAt);
    std::sort(times.begin(), times.end());
    const auto within = [&](qint64 ms) {
        return std::count_if(times.begin(), times.end(), [ms](qint64 t) { return t < ms; });
    };
    std::printf("%zu participants, room gone %d s (%s): back in the first second %ld (%.1f%%), "
                "within 10 s %ld, last after %.1f s%s\n",
                participants, goneMs / 1000, closed ? "closed, announced again" : "a fault",
                static_cast<long>(within(1000)),
                100.0 * static_cast<double>(within(1000)) / static_cast<double>(participants),
                static_cast<long>(within(10000)),
                times.empty() ? 0.0 : static_cast<double>(times.back()) / 1000.0,
                back ? "" : " (not all came back)");
    return back ? 0 : 1;
}
