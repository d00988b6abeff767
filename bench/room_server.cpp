// The chat room on its own, for room_bench.sh: the server library's Room open on
// a port with no window, reporting errors on standard error. It stays up until
// it is killed.
//
//   bench_room_server PORT

#include "BenchSupport.h"
#include "Room.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    bench::PrintingReport report;
    server::Room room(report);
    try {
        room.open(std::atoi(argv[1]));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("listening on %u\n", room.port());
    std::fflush(stdout);
    return app.exec();
}
