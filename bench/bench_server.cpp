// The chat server with a thousand participants, all in this process on
// 127.0.0.1: how long one broadcast of the online list takes to build and queue,
// how long the list itself takes to build, and how long a join and a line take
// to reach every participant.
//
// Run by hand: bench_server [participants] [runs]

#include "BenchSupport.h"
#include "ChatServer.h"
#include "ErrorReport.h"
#include "Protocol.h"
#include "Room.h"
#include "ServerSocket.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using bench::waitUntil;

using Clock = std::chrono::steady_clock;

// prefix followed by n in decimal.
std::string numbered(std::string_view prefix, std::size_t n)
{
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Result {
    std::string what;
    std::vector<double> us;
};

void print(const std::vector<Result> &results, std::size_t participants)
{
    std::printf("\n%zu participants on 127.0.0.1\n", participants);
    std::printf("%-44s %6s %12s %12s %12s\n", "measure", "runs", "median ms", "min ms", "max ms");
    for (Result r : results) {
        std::sort(r.us.begin(), r.us.end());
        std::printf("%-44s %6zu %12.3f %12.3f %12.3f\n", r.what.c_str(), r.us.size(),
                    r.us[r.us.size() / 2] / 1000, r.us.front() / 1000, r.us.back() / 1000);
    }
}

// The participants' ends: raw sockets that count the messages they receive.
class Crowd {
public:
    bool connect(std::size_t count, net::TServerSocket &server)
    {
        constexpr std::size_t kBatch = 100; // stays within the listen backlog
        while (m_sockets.size() < count) {
            const std::size_t batchEnd = std::min(count, m_sockets.size() + kBatch);
            while (m_sockets.size() < batchEnd)
                add(server.listeningPort());
            if (!waitUntil([&] {
                    return server.ActiveConnections() == static_cast<int>(m_sockets.size()) &&
                           m_connected == m_sockets.size();
                }))
                return false;
        }
        return true;
    }

    QTcpSocket &socket(std::size_t i) { return *m_sockets[i]; }
    std::size_t size() const { return m_sockets.size(); }

    // Runs `action` and returns how long until every participant has `more`
    // further messages.
    Clock::duration deliver(std::size_t more, const std::function<void()> &action)
    {
        m_reached = 0;
        for (std::size_t i = 0; i < m_counts.size(); ++i)
            m_targets[i] = m_counts[i] + more;
        const Clock::time_point start = Clock::now();
        action();
        if (!waitUntil([&] { return m_reached == m_sockets.size(); })) {
            std::fprintf(stderr, "only %zu of %zu participants got everything\n", m_reached,
                         m_sockets.size());
            std::exit(1);
        }
        return Clock::now() - start;
    }

private:
    void add(quint16 port)
    {
        const std::size_t index = m_sockets.size();
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        m_counts.push_back(0);
        m_targets.push_back(0);
        QObject::connect(raw, &QTcpSocket::connected, raw, [this, raw] {
            raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ++m_connected;
        });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [this, raw, index] {
            const QByteArray bytes = raw->readAll();
            const std::size_t before = m_counts[index];
            m_counts[index] +=
                static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\x1b'));
            if (before < m_targets[index] && m_counts[index] >= m_targets[index])
                ++m_reached;
        });
        raw->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        m_sockets.push_back(std::move(socket));
    }

    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::vector<std::size_t> m_counts;
    std::vector<std::size_t> m_targets;
    std::size_t m_connected = 0;
    std::size_t m_reached = 0;
};

// Raises the soft limit to the hard one, and warns when even that falls
// short of NEEDED.
void raiseDescriptorLimit(std::size_t needed)
{
    net::raiseDescriptorLimit();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < needed)
        std::fprintf(stderr, "warning: only %llu descriptors for %zu needed\n",
                     static_cast<unsigned long long>(limit.rlim_cur), needed);
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t participants = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const std::size_t runs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 9;
    // Both ends of every connection live in this process.
    raiseDescriptorLimit(2 * participants + 64);
    QCoreApplication app(argc, argv);

    bench::PrintingReport report;
    server::Room room(report);
    net::TServerSocket &server = room.socket();
    server::ChatServer &chat = room.chat();
    room.open(0);

    Crowd crowd;
    if (!crowd.connect(participants, server)) {
        std::fprintf(stderr, "could not connect %zu participants\n", participants);
        return 1;
    }
    // Everybody in the table at once, without a broadcast for each.
    for (int i = 0; i < server.ActiveConnections(); ++i) {
        const net::Connection *connection = server.Connections(i);
        chat.ADDList(numbered("user", i), connection->remoteAddress(), connection->id());
    }

    std::vector<Result> results;
    Result call{"BoardCast() call (build + queue)", {}};
    Result broadcast{"BoardCast() until all have the list", {}};
    for (std::size_t r = 0; r < runs; ++r) {
        Clock::duration inCall{};
        broadcast.us.push_back(microseconds(crowd.deliver(1, [&] {
            const Clock::time_point start = Clock::now();
            chat.BoardCast();
            inCall = Clock::now() - start;
        })));
        call.us.push_back(microseconds(inCall));
    }
    results.push_back(call);
    results.push_back(broadcast);

    Result list{"GetOnlineList()", {}};
    std::size_t listSize = 0;
    for (std::size_t r = 0; r < 3 * runs; ++r) {
        const Clock::time_point start = Clock::now();
        listSize = chat.GetOnlineList().size();
        list.us.push_back(microseconds(Clock::now() - start));
    }
    results.push_back(list);

    Result join{"1001 join until all have the 6001", {}};
    for (std::size_t r = 0; r < runs; ++r) {
        const std::string message = protocol::joinMessage(numbered("late", r));
        QTcpSocket &joiner = crowd.socket(r % crowd.size());
        join.us.push_back(microseconds(crowd.deliver(1, [&] {
            joiner.write(message.data(), static_cast<qint64>(message.size()));
            joiner.flush();
        })));
    }
    results.push_back(join);

    Result relay{"1002 say until all have the 6002", {}};
    for (std::size_t r = 0; r < runs; ++r) {
        const std::string message = protocol::sayMessage("late0", numbered("line ", r));
        relay.us.push_back(microseconds(crowd.deliver(1, [&] {
            crowd.socket(0).write(message.data(), static_cast<qint64>(message.size()));
            crowd.socket(0).flush();
        })));
    }
    results.push_back(relay);

    // Lines from several speakers back to back: each participant gets many small
    // messages in a row.
    constexpr std::size_t kBurst = 10;
    Result burst{"10 lines from 10 speakers until all have them", {}};
    for (std::size_t r = 0; r < runs; ++r) {
        burst.us.push_back(microseconds(crowd.deliver(kBurst, [&] {
            for (std::size_t s = 0; s < kBurst; ++s) {
                const std::string message = protocol::sayMessage("someone", numbered("burst ", r));
                QTcpSocket &speaker = crowd.socket(s % crowd.size());
                speaker.write(message.data(), static_cast<qint64>(message.size()));
                speaker.flush();
            }
        })));
    }
    results.push_back(burst);

    // Two participants talking in turn, each line sent as soon as the last one
    // has reached everyone: the talkers both send and receive, so their systems
    // hold back acknowledgements to ride on their own data.
    Result talk{"alternate talkers: line until all have it", {}};
    for (std::size_t r = 0; r < 3 * runs; ++r) {
        const std::string message = protocol::sayMessage("someone", numbered("turn ", r));
        QTcpSocket &speaker = crowd.socket(r % 2);
        talk.us.push_back(microseconds(crowd.deliver(1, [&] {
            speaker.write(message.data(), static_cast<qint64>(message.size()));
            speaker.flush();
        })));
    }
    results.push_back(talk);

    print(results, participants);
    std::printf("online list: %zu records, %zu bytes\n", chat.table().size(), listSize);
    server.Close();
    return 0;
}
