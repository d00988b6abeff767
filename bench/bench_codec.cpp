// Throughput of the field codec and of the receive framing, run by hand:
//
//   build/<dir>/bench/bench_codec [messages]
//
// Joins and splits `messages` (default 100000) typical say messages, then feeds
// the joined stream to a ReceiveBuffer in 1460-byte reads (one Ethernet TCP
// segment each) and prints messages per second and MB per second for each.

#include "OnlineList.h"
#include "Protocol.h"
#include "ReceiveBuffer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double seconds;
    std::size_t checksum; // keeps the work observable
};

// Runs the work `rounds` times and keeps the fastest, which is the round least disturbed by the
// rest of the system. The work returns its own checksum.
template <typename Work>
Result timeBest(int rounds, Work &&work)
{
    // The starting time is larger than a real round could take, so the first round replaces it.
    Result best{1e300, 0};
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const std::size_t checksum = work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < best.seconds)
            best = {seconds, checksum};
    }
    return best;
}

// Rates come from the best round: 100000 messages in 0.05 s print as 2000000 msg/s. A MB here is
// 1e6 bytes.
void print(const char *name, std::size_t items, const char *unit, std::size_t bytes,
           const Result &result)
{
    std::printf("%-34s %10.0f %4s/s %9.1f MB/s   (%.3f s, check %zu)\n", name,
                static_cast<double>(items) / result.seconds, unit,
                static_cast<double>(bytes) / result.seconds / 1e6, result.seconds, result.checksum);
}

} // namespace

int main(int argc, char **argv)
{
    // An argument that is not a number parses as 0, which leaves the message runs empty.
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    constexpr int kRounds = 5;
    constexpr std::size_t kSegment = 1460;

    // A Big5 nickname and a line of typical length with inner blanks.
    const std::string nickname = "\xA4\x70\xA9\xFA";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 64; ++i)
        lines.push_back("  \xA7\x41\xA6\x6E message number " + std::to_string(i) +
                        " with some ordinary chat text  ");

    std::string stream;
    const Result join = timeBest(kRounds, [&] {
        // Each round rebuilds the same stream, and the last round's copy is the input of the split
        // and receive runs below.
        stream.clear();
        for (std::size_t i = 0; i < count; ++i)
            stream += protocol::sayMessage(nickname, lines[i % lines.size()]);
        return stream.size();
    });
    print("join (sayMessage)", count, "msg", stream.size(), join);

    const Result split = timeBest(kRounds, [&] {
        std::size_t fields = 0;
        for (const protocol::Fields &message : protocol::splitMessages(stream))
            fields += message.size();
        return fields;
    });
    print("split (one splitMessages call)", count, "msg", stream.size(), split);

    const Result receive = timeBest(kRounds, [&] {
        // A fresh buffer each round keeps leftover bytes of one round out of the next.
        protocol::ReceiveBuffer buffer;
        std::vector<protocol::Fields> messages;
        std::size_t fields = 0;
        const std::string_view bytes(stream);
        // The last read may be short, as substr stops at the end: 3000 bytes go in as 1460, 1460
        // and 80.
        for (std::size_t at = 0; at < bytes.size(); at += kSegment) {
            // A refused read ends the program, so no figure is printed for a stream taken in only
            // partly.
            if (!buffer.append(bytes.substr(at, kSegment), messages))
                std::abort();
            for (const protocol::Fields &message : messages)
                fields += message.size();
            // The vector is reused across reads, and emptying it keeps messages from being counted
            // twice.
            messages.clear();
        }
        return fields;
    });
    print("ReceiveBuffer, 1460-byte reads", count, "msg", stream.size(), receive);

    std::vector<std::string> items;
    for (std::size_t i = 0; i < 200; ++i)
        items.push_back(
            protocol::onlineItem(nickname + std::to_string(i), "192.168.0." + std::to_string(i)));
    // One list per hundred messages, plus one so that small counts still time something: 100000
    // gives 1001 lists, 50 gives 1.
    const std::size_t lists = count / 100 + 1;
    std::size_t listBytes = 0;
    const Result list = timeBest(kRounds, [&] {
        std::size_t read = 0;
        // Reset each round, so the total covers one round's lists and matches the single round
        // that is timed.
        listBytes = 0;
        for (std::size_t i = 0; i < lists; ++i) {
            const std::string text = protocol::writeOnlineList(items);
            listBytes += text.size();
            read += protocol::readOnlineList(text).size();
        }
        return read;
    });
    print("online list of 200, write+read", lists, "list", listBytes, list);
    return 0;
}
