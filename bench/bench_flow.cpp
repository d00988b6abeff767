// The server under three floods, all in this process on 127.0.0.1:
// - 10,000 malformed messages in one write (the flood cut lifted, so each is
//   reported), with no box and with the error box open: the time until the good
//   line written after them reaches a reader;
// - 2,000 joins with a 60 KB nickname, each followed by a leave: the time a
//   cycle takes and the process's memory before and after;
// - one peer writing 3 MB of 1 KB lines in one go to five readers: the time
//   until every reader has every line, and how many were cut.
//
// Run by hand: bench_flow (on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise)

#include "AppShell.h"
#include "BenchSupport.h"
#include "ChatServer.h"
#include "ErrorReport.h"
#include "Protocol.h"
#include "Room.h"
#include "ServerSocket.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::waitUntil;

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

class CountingReport : public protocol::ErrorReport {
public:
    void report(const std::string &) override { ++errors; }
    void inform(const std::string &) override {}
    long errors = 0;
};

// A participant that reads everything and counts the chat lines it gets.
class Reader {
public:
    explicit Reader(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            const QByteArray bytes = socket.readAll();
            for (char c : bytes)
                messages += c == '\x1b';
            received += bytes.size();
        });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        socket.waitForConnected(5000);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    void send(const std::string &bytes)
    {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
    }
    QTcpSocket socket;
    long messages = 0;
    qint64 received = 0;
};

// The real room, open on a port the system picks, counting the connections
// that ended.
struct Room {
    explicit Room(protocol::ErrorReport &report)
        : room(report), socket(room.socket()), chat(room.chat())
    {
        QObject::connect(&socket, &net::TServerSocket::connectionEnded, &socket,
                         [this] { ++ended; });
        room.open(0);
    }
    ~Room() { socket.Close(); }
    server::Room room;
    net::TServerSocket &socket;
    server::ChatServer &chat;
    int ended = 0;
};

// The flood's cost: from the write to the good line's arrival.
double errorFlood(protocol::ErrorReport &report)
{
    Room room(report);
    room.chat.setFloodLimit(1000000, std::chrono::seconds(10));
    Reader eve(room.socket.listeningPort());
    eve.send(protocol::joinMessage("Eve"));
    waitUntil([&] { return eve.messages >= 1; });
    std::string flood;
    for (int i = 0; i < 10000; ++i)
        flood += "1001\x1b";
    flood += protocol::sayMessage("Eve", "done");
    const long before = eve.messages;
    QElapsedTimer clock;
    clock.start();
    eve.send(flood);
    waitUntil([&] { return eve.messages > before; });
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // 1. The error flood, without and with the box.
    {
        CountingReport counting;
        const double ms = errorFlood(counting);
        std::printf("10,000 malformed messages, no box:      %8.1f ms to the next line (%ld "
                    "reported)\n",
                    ms, counting.errors);
    }
    {
        ui::MessageBoxes boxes;
        double ms = -1;
        // The box opens on the next turn; the flood runs inside its event loop.
        boxes.report("first");
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            QMessageBox *box = boxes.errorBox();
            if (!box)
                return;
            watch.stop();
            ms = errorFlood(boxes);
            waitUntil([] { return false; }, 2 * ui::MessageBoxes::kRefreshMs);
            box->done(QMessageBox::Ok);
        });
        watch.start();
        waitUntil([&] { return ms >= 0 && !boxes.errorBox(); });
        std::printf("10,000 malformed messages, box open:    %8.1f ms to the next line (%lld "
                    "counted in the box)\n",
                    ms, boxes.moreErrors());
    }

    // 2. Joins with 60 KB nicknames, each followed by a leave.
    {
        CountingReport counting;
        Room room(counting);
        // The server refuses such nicknames; lifted here to show that the
        // records of those who left are freed however big they are.
        room.chat.setNicknameLimit(64 * 1024);
        Reader observer(room.socket.listeningPort());
        observer.send(protocol::joinMessage("Obs"));
        waitUntil([&] { return observer.messages >= 1; });
        const std::string nickname(60000, 'n');
        const double before = residentMiB();
        QElapsedTimer clock;
        clock.start();
        constexpr int kCycles = 2000;
        for (int i = 0; i < kCycles; ++i) {
            auto peer = std::make_unique<Reader>(room.socket.listeningPort());
            const int ended = room.ended;
            peer->send(protocol::joinMessage(nickname) + protocol::leaveMessage());
            waitUntil([&] { return room.ended > ended; });
        }
        const double cycleMs = static_cast<double>(clock.nsecsElapsed()) / 1e6 / kCycles;
        waitUntil([&] { return room.chat.table().size() == 1; });
        std::printf("2,000 joins of 60 KB and leaves:        %8.2f ms a cycle, RSS %.1f -> %.1f "
                    "MiB, %zu records left\n",
                    cycleMs, before, residentMiB(), room.chat.table().size());
    }

    // 3. A fast writer and five readers.
    {
        CountingReport counting;
        Room room(counting);
        Reader writer(room.socket.listeningPort());
        writer.send(protocol::joinMessage("W"));
        std::vector<std::unique_ptr<Reader>> readers;
        for (int i = 0; i < 5; ++i) {
            readers.push_back(std::make_unique<Reader>(room.socket.listeningPort()));
            readers.back()->send(protocol::joinMessage(std::string("R") + std::to_string(i + 1)));
        }
        waitUntil([&] { return room.chat.table().size() == 6; });
        waitUntil([&] { return false; }, 100);
        std::vector<long> marks;
        for (auto &reader : readers)
            marks.push_back(reader->messages);
        constexpr int kLines = 3072;
        std::string burst;
        const std::string padding(1000, 'x');
        for (int i = 0; i < kLines; ++i)
            burst += protocol::sayMessage("W", std::to_string(i) + padding);
        QElapsedTimer clock;
        clock.start();
        writer.send(burst);
        const bool all = waitUntil([&] {
            for (std::size_t r = 0; r < readers.size(); ++r)
                if (readers[r]->messages < marks[r] + kLines)
                    return false;
            return true;
        });
        std::printf("3 MB in one write, five readers:        %8.1f ms until all had every line "
                    "(%s), %d cut\n",
                    static_cast<double>(clock.nsecsElapsed()) / 1e6, all ? "all" : "NOT all",
                    room.ended);
    }
    return 0;
}
