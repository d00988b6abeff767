// What one bad peer costs the honest participants of a room, against a real
// server at 127.0.0.1:PORT (peer_bench.sh starts lanchat-server or host mode).
// Each scenario runs the same room twice in one run: first the honest
// participants alone, then with the bad peer, and prints both.
//
//   bench_peers SCENARIO PORT [SECONDS [HOST]]
//
//   slow       ten honest participants say 8 KB lines, 10 lines/s in all; the
//              bad peer joins with a 2 KB receive buffer and never reads
//   reconnect  ten honest participants say 100-byte lines, 10 lines/s in all; the
//              bad peer joins with a 2 KB receive buffer, writes 640 KB of
//              ordinary chat lines, never reads, and joins again whenever it is
//              cut
//   lag        as slow, but the bad peer reads nothing for 8 s and then reads
//              everything: did it get every line, in order?
//   paste      a chatter says ten short lines a second; five readers read at
//              full speed, 64 KiB a read, and one reads 64 KiB every 64 ms
//              (about 1 MB/s); the paster reads its echo at full speed and,
//              in the second phase only, pastes 3,000 lines of 1,000 bytes in
//              one write: who was cut, what each participant got, how long
//              until everyone not cut had every line, and the chatter's
//              latency at the readers
//   dark       (as root) three honest participants; the bad peer joins across
//              a veth link from a network namespace of its own, whose far end
//              then goes down; someone joins every 15 s, so lists keep going
//              to it: how long until the server drops it?
//
// Per phase: p50/p99/max of the honest lines' latency (sent to received, at
// every honest participant, its own lines too), honest lines lost or out of
// order, honest participants cut, and the bad peer's own counts.
//
// HOST is the nickname of the host's own participant when the server is the
// program in host mode: the paste scenario then says after each phase whether
// that participant is still in the online list the others last got.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string message(std::initializer_list<std::string> fields)
{
    std::string out;
    for (const std::string &field : fields)
        out += field + '\r';
    return out + '\x1b';
}

// prefix followed by n in decimal (built in place: GCC 12 warns wrongly about
// a literal + std::to_string).
std::string numbered(const char *prefix, std::size_t n, const char *suffix = "")
{
    std::string out(prefix);
    out += std::to_string(n);
    out += suffix;
    return out;
}

// "說: " in Big5, as the server writes it after the speaker.
const std::string kSaid = "\xBB\xA1: ";

int connectTo(std::uint16_t port, in_addr_t address, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// One participant: a non-blocking socket, what it still has to write, and what
// it made of the messages it received.
struct Peer {
    std::string name;
    int fd = -1;
    bool honest = true;
    bool reads = true;
    bool cut = false;
    // Zero: reads whenever bytes wait; otherwise, after each read, nothing
    // until this much later.
    std::chrono::milliseconds readEvery{0};
    Clock::time_point nextRead{};
    std::string out;
    std::string in;
    // Honest lines: the next sequence number expected from each sender, and
    // how many were owed to this participant (said while it was not cut).
    std::map<std::string, long> next;
    long owed = 0;
    long outOfOrder = 0;
    long honestLines = 0;
    // Pasted lines ("p<n>."), in the order they were pasted.
    long pasteNext = 0;
    long pasteLines = 0;
    long pasteOutOfOrder = 0;
    long otherLines = 0;
    std::vector<std::string> lastList;

    void say(const std::string &text) { out += message({"1002", name, text}); }
    // Hands the kernel as much of `out` as it takes, all of it in the first
    // call; what it left waits for the next flush.
    void flush()
    {
        std::size_t sent = 0;
        while (fd >= 0 && !cut && sent < out.size()) {
            const ssize_t n =
                ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            cut = true;
        }
        out.erase(0, sent);
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        cut = true;
    }
};

// "  來自:" in Big5, between a nickname and its address in an online-list item.
const std::string kFrom = "\x20\x20\xA8\xD3\xA6\xDB\x3A";

std::vector<std::string> listOf(const std::string &field)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < field.size()) {
        std::size_t end = field.find('\n', start);
        if (end == std::string::npos)
            end = field.size();
        if (end > start)
            names.push_back(field.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The nickname has an item in the online list the participant last got.
bool listed(const Peer &peer, const std::string &nickname)
{
    const std::string item = '"' + nickname + kFrom;
    for (const std::string &entry : peer.lastList)
        if (entry.rfind(item, 0) == 0)
            return true;
    return false;
}

// PREFIX0 .. PREFIX<n-1>.
std::vector<std::string> names(const char *prefix, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(numbered(prefix, static_cast<std::size_t>(i)));
    return out;
}

struct Sample {
    long long sentNs;
    double ms;
    const Peer *at;
};

class Room {
public:
    // Honest participants under `names`; the first `speakers` of them speak
    // (all of them with 0), each line `lineBytes` long.
    Room(std::uint16_t port, const std::vector<std::string> &names, std::size_t lineBytes,
         std::size_t speakers = 0)
        : m_lineBytes(lineBytes), m_speakers(speakers ? speakers : names.size())
    {
        for (const std::string &name : names) {
            auto peer = std::make_unique<Peer>();
            peer->name = name;
            peer->fd = connectTo(port, htonl(INADDR_LOOPBACK), 0);
            if (peer->fd < 0) {
                std::fprintf(stderr, "bench_peers: cannot connect to port %u\n", port);
                std::exit(1);
            }
            peer->out = message({"1001", peer->name});
            m_peers.push_back(peer.get());
            m_honest.push_back(std::move(peer));
        }
        run(1.0, false);
    }

    void add(Peer *peer) { m_peers.push_back(peer); }
    void remove(Peer *peer) { m_peers.erase(std::find(m_peers.begin(), m_peers.end(), peer)); }
    const std::vector<std::unique_ptr<Peer>> &honest() const { return m_honest; }

    // Runs for `seconds`; the speakers speak in turn every 100 ms while
    // `speak`, and `each` runs every turn (true from it ends the run).
    void run(double seconds, bool speak, const std::function<bool()> &each = {})
    {
        const auto start = Clock::now();
        auto nextLine = start;
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            if (speak && Clock::now() >= nextLine) {
                Peer &speaker = *m_honest[static_cast<std::size_t>(m_turn++) % m_speakers];
                std::string text = "h" + speaker.name + "." + std::to_string(m_seq[speaker.name]++) +
                                   "." + std::to_string(nowNs()) + ".";
                if (text.size() < m_lineBytes)
                    text += std::string(m_lineBytes - text.size(), 'x');
                speaker.say(text);
                for (const auto &peer : m_honest)
                    peer->owed += peer->cut ? 0 : 1;
                nextLine += std::chrono::milliseconds(100);
            }
            if (each && each())
                return;
            pollOnce(2);
        }
    }

    // Deliveries to honest participants of the honest lines sent so far, and
    // how many arrived.
    long owed() const
    {
        long n = 0;
        for (const auto &peer : m_honest)
            n += peer->owed;
        return n;
    }
    long delivered() const { return static_cast<long>(m_samples.size()); }
    const std::vector<Sample> &samples() const { return m_samples; }
    int honestCut() const
    {
        int n = 0;
        for (const auto &peer : m_honest)
            n += peer->cut;
        return n;
    }
    long outOfOrder() const
    {
        long n = 0;
        for (const auto &peer : m_honest)
            n += peer->outOfOrder;
        return n;
    }

    // The honest participants' counts start again from nothing (the order
    // each sender's lines are expected in goes on).
    void restartCounts()
    {
        for (const auto &peer : m_honest) {
            peer->owed = peer->outOfOrder = peer->honestLines = peer->otherLines = 0;
            peer->pasteLines = peer->pasteOutOfOrder = 0;
        }
    }

    // One read of at most 64 KiB, or with `all` reads until nothing is left;
    // then takes in the complete messages.
    void receive(Peer &peer, bool all)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                peer.cut = true;
                break;
            }
            if (n < 0)
                break;
            peer.in.append(buffer, static_cast<std::size_t>(n));
            if (peer.readEvery.count() > 0)
                peer.nextRead = Clock::now() + peer.readEvery;
            if (!all)
                break;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = peer.in.find('\x1b', start)) != std::string::npos;
             start = end + 1) {
            const std::string one = peer.in.substr(start, end - start);
            if (one.rfind("6002\r", 0) == 0)
                noteLine(peer, one);
            else if (one.rfind("6001\r", 0) == 0)
                peer.lastList = listOf(one.substr(5, one.size() > 6 ? one.size() - 6 : 0));
        }
        peer.in.erase(0, start);
    }

private:
    void noteLine(Peer &peer, const std::string &text)
    {
        const std::size_t pasted = text.find(kSaid + "p");
        long seq = 0;
        if (pasted != std::string::npos &&
            std::sscanf(text.c_str() + pasted + kSaid.size(), "p%ld.", &seq) == 1) {
            ++peer.pasteLines;
            if (seq != peer.pasteNext)
                ++peer.pasteOutOfOrder;
            peer.pasteNext = seq + 1;
            return;
        }
        const std::size_t at = text.find(kSaid + "h");
        char sender[32] = {};
        long long sentNs = 0;
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at + kSaid.size(), "h%31[^.].%ld.%lld.", sender, &seq,
                        &sentNs) != 3) {
            ++peer.otherLines;
            return;
        }
        ++peer.honestLines;
        long &expected = peer.next[sender];
        if (seq != expected && expected != 0)
            ++peer.outOfOrder;
        expected = seq + 1;
        if (peer.honest)
            m_samples.push_back({sentNs, static_cast<double>(nowNs() - sentNs) / 1e6, &peer});
    }

    void pollOnce(int ms)
    {
        std::vector<pollfd> fds;
        const auto now = Clock::now();
        for (Peer *peer : m_peers) {
            short events = 0;
            if (peer->reads)
                events |= now >= peer->nextRead ? POLLIN | POLLRDHUP : POLLRDHUP;
            if (!peer->out.empty())
                events |= POLLOUT;
            fds.push_back({peer->cut ? -1 : peer->fd, events, 0});
        }
        ::poll(fds.data(), fds.size(), ms);
        const std::vector<Peer *> peers = m_peers;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer &peer = *peers[i];
            if (peer.cut)
                continue;
            if (fds[i].revents & (POLLERR | POLLHUP))
                peer.cut = true;
            peer.flush();
            // One read a turn for each reader with bytes waiting, so that no
            // reader waits while another takes in a backlog. Once the server
            // has closed its end, what is left is read at once, also by a
            // reader at its own pace: the cut is seen when it happens, and
            // what reached the reader before it still counts.
            if (peer.reads && (fds[i].revents & (POLLIN | POLLRDHUP)))
                receive(peer, (fds[i].revents & POLLRDHUP) != 0);
        }
    }

    std::size_t m_lineBytes;
    std::size_t m_speakers;
    std::vector<std::unique_ptr<Peer>> m_honest;
    std::vector<Peer *> m_peers;
    std::map<std::string, long> m_seq;
    long m_turn = 0;
    std::vector<Sample> m_samples;
};

// p50, p99 and max of the samples sent in [from, to), of those taken where
// `where` says (everywhere without it).
std::string latencies(const std::vector<Sample> &samples, long long from, long long to,
                      const std::function<bool(const Peer *)> &where = {})
{
    std::vector<double> ms;
    for (const Sample &s : samples)
        if (s.sentNs >= from && s.sentNs < to && (!where || where(s.at)))
            ms.push_back(s.ms);
    if (ms.empty())
        return "no lines";
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    char out[128];
    std::snprintf(out, sizeof out, "p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%zu)", at(0.5),
                  at(0.99), ms.back(), ms.size());
    return out;
}

std::string paddedLine(const std::string &tag, std::size_t bytes)
{
    std::string text = tag;
    if (text.size() < bytes)
        text += std::string(bytes - text.size(), 'b');
    return text;
}

// The far side of a veth link: a network namespace of its own, joined to this
// one (10.77.0.1 here, 10.77.0.2 there).
class FarSide {
public:
    FarSide()
    {
        m_near = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNET) != 0)
            fail("unshare");
        m_far = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ::setns(m_near, CLONE_NEWNET);
        m_path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_far);
        if (std::system(("ip link add pbnear type veth peer name pbfar netns " + m_path +
                         " && ip addr add 10.77.0.1/24 dev pbnear && ip link set pbnear up")
                            .c_str()) != 0 ||
            !inFar("ip link set lo up && ip addr add 10.77.0.2/24 dev pbfar && ip link set pbfar up"))
            fail("ip");
    }
    ~FarSide() { std::system("ip link del pbnear 2>/dev/null"); }
    bool inFar(const std::string &command)
    {
        return std::system(("nsenter --net=" + m_path + " sh -c '" + command + "'").c_str()) == 0;
    }
    int connectFromFar(std::uint16_t port)
    {
        ::setns(m_far, CLONE_NEWNET);
        const int fd = connectTo(port, htonl(0x0A4D0001), 0);
        ::setns(m_near, CLONE_NEWNET);
        return fd;
    }

private:
    [[noreturn]] void fail(const char *what)
    {
        std::fprintf(stderr, "bench_peers: no veth link (%s; needs root, ip, nsenter)\n", what);
        std::exit(1);
    }
    int m_near = -1;
    int m_far = -1;
    std::string m_path;
};

void report(const char *scenario, const Room &room, long long start, long long middle,
            long long end)
{
    std::printf("%-9s alone:    %s\n", scenario, latencies(room.samples(), start, middle).c_str());
    std::printf("%-9s with it:  %s\n", scenario, latencies(room.samples(), middle, end).c_str());
    std::printf("%-9s honest: %ld of %ld deliveries, %ld out of order, %d cut\n", scenario,
                room.delivered(), room.owed(), room.outOfOrder(), room.honestCut());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_peers slow|reconnect|lag|paste|dark PORT [SECONDS [HOST]]\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const double seconds = argc > 3 ? std::atof(argv[3]) : 15.0;
    const std::string host = argc > 4 ? argv[4] : "";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (scenario == "slow" || scenario == "lag" || scenario == "reconnect") {
        const bool reconnect = scenario == "reconnect";
        Room room(port, names("H", 10), reconnect ? 100 : 8 * 1024);
        const long long start = nowNs();
        room.run(seconds, true);
        const long long middle = nowNs();
        Peer bad;
        bad.name = scenario == "lag" ? "Lag" : reconnect ? "Re" : "Slow";
        bad.honest = false;
        bad.reads = false;
        int joins = 0;
        const auto join = [&] {
            bad.fd = connectTo(port, htonl(INADDR_LOOPBACK), 2048);
            bad.cut = bad.fd < 0;
            bad.in.clear();
            bad.out = message({"1001", bad.name});
            // 640 KB of ordinary lines, as one peer pastes them.
            if (reconnect)
                for (int i = 0; i < 80; ++i)
                    bad.say(paddedLine(numbered("b", static_cast<std::size_t>(i), "."), 8000));
            ++joins;
        };
        join();
        room.add(&bad);
        const auto started = Clock::now();
        long lagLinesAtStart = room.owed();
        room.run(seconds, true, [&] {
            if (reconnect && bad.cut) {
                bad.close();
                join();
            }
            if (scenario == "lag" && !bad.reads && Clock::now() - started > std::chrono::seconds(8))
                bad.reads = true;
            return false;
        });
        const long long end = nowNs();
        room.run(2.0, false); // the last lines arrive
        report(scenario.c_str(), room, start, middle, end);
        if (scenario == "lag") {
            room.receive(bad, true);
            const long owedToLag = (room.owed() - lagLinesAtStart) / 10;
            std::printf("lag       the lagging reader: %ld of %ld lines, %ld out of order, %s\n",
                        bad.honestLines, owedToLag, bad.outOfOrder, bad.cut ? "cut" : "not cut");
        } else {
            std::printf("%-9s the bad peer: joined %d time(s), %s at the end\n", scenario.c_str(),
                        joins, bad.cut ? "cut" : "still connected");
        }
        bad.close();
        return 0;
    }

    if (scenario == "paste") {
        constexpr long kLines = 3000;
        Room room(port, {"Chat", "Paster", "Fast1", "Fast2", "Fast3", "Fast4", "Fast5", "Slow"}, 0,
                  1);
        const auto &everyone = room.honest();
        Peer &paster = *everyone[1];
        Peer &slow = *everyone.back();
        slow.readEvery = std::chrono::milliseconds(64);
        const auto fast = [](const Peer *at) { return at->name.rfind("Fast", 0) == 0; };
        const auto slowOne = [&](const Peer *at) { return at == &slow; };
        // Every participant not cut has `pasted` paste lines, and with `chat`
        // every chatter line owed to it.
        const auto allHave = [&](long pasted, bool chat) {
            for (const auto &peer : everyone)
                if (!peer->cut &&
                    (peer->pasteLines < pasted || (chat && peer->honestLines < peer->owed)))
                    return false;
            return true;
        };
        long long baselineFrom = 0;
        long long baselineTo = 0;
        for (const bool paste : {false, true}) {
            room.restartCounts();
            if (paste)
                for (long i = 0; i < kLines; ++i)
                    paster.say(paddedLine(numbered("p", static_cast<std::size_t>(i), "."), 1000));
            const long long from = nowNs();
            if (paste)
                paster.flush(); // the one write: the kernel may take only part of it
            double written = -1;
            double everyoneHad = -1;
            const auto progress = [&] {
                const double ms = static_cast<double>(nowNs() - from) / 1e6;
                if (paste && written < 0 && paster.out.empty())
                    written = ms;
                if (paste && everyoneHad < 0 && allHave(kLines, false))
                    everyoneHad = ms;
                return false;
            };
            room.run(seconds, true, progress);
            const long long to = nowNs();
            // What is on its way arrives: a second at least, so that the list
            // sent after a late cut does too, and at most 30 s.
            room.run(1.0, false, progress);
            room.run(30.0, false, [&] { return progress() || allHave(paste ? kLines : 0, true); });

            std::printf("paste     %s, %.0f s:\n",
                        paste ? "with the paste" : "baseline, the same room without the paste",
                        seconds);
            std::string cut;
            for (const auto &peer : everyone)
                if (peer->cut)
                    cut += " " + peer->name;
            std::printf("paste       cut:%s\n", cut.empty() ? " nobody" : cut.c_str());
            for (const auto &peer : everyone) {
                const long pasteOwed = paste ? kLines : 0;
                std::printf(
                    "paste       %-7s chatter lines %ld of %ld (%ld lost, %ld out of order), "
                    "paste lines %ld of %ld (%ld lost, %ld out of order)%s\n",
                    peer->name.c_str(), peer->honestLines, peer->owed,
                    peer->owed - peer->honestLines, peer->outOfOrder, peer->pasteLines, pasteOwed,
                    pasteOwed - peer->pasteLines, peer->pasteOutOfOrder, peer->cut ? "  CUT" : "");
            }
            if (paste) {
                std::printf("paste       the paste, %ld lines of 1000 bytes in one write: ",
                            kLines);
                if (written >= 0)
                    std::printf("written after %.1f ms, ", written);
                else
                    std::printf("never all written, ");
                if (everyoneHad >= 0)
                    std::printf("every participant not cut had every line after %.1f ms\n",
                                everyoneHad);
                else
                    std::printf("some participant not cut still lacked lines at the end\n");
            }
            const auto latency = [&](const char *where,
                                     const std::function<bool(const Peer *)> &at) {
                std::printf("paste       chatter latency at %s: %s", where,
                            latencies(room.samples(), from, to, at).c_str());
                if (paste)
                    std::printf("  [baseline: %s]",
                                latencies(room.samples(), baselineFrom, baselineTo, at).c_str());
                std::printf("\n");
            };
            latency("the five fast readers", fast);
            latency("the 1 MB/s reader", slowOne);
            if (!host.empty()) {
                const auto seen = std::find_if(everyone.begin(), everyone.end(),
                                               [](const auto &peer) { return !peer->cut; });
                if (seen == everyone.end())
                    std::printf(
                        "paste       host window: unknown, every participant here was cut\n");
                else
                    std::printf("paste       host window: %s\n",
                                listed(**seen, host) ? "still in the room" : "CUT");
            }
            baselineFrom = from;
            baselineTo = to;
        }
        for (const auto &peer : everyone)
            peer->close();
        return 0;
    }

    if (scenario == "dark") {
        FarSide far;
        Room room(port, names("H", 3), 100);
        Peer laptop;
        laptop.name = "Laptop";
        laptop.honest = false;
        laptop.fd = far.connectFromFar(port);
        if (laptop.fd < 0) {
            std::fprintf(stderr, "bench_peers: the laptop cannot reach 10.77.0.1:%u\n", port);
            return 1;
        }
        laptop.out = message({"1001", laptop.name});
        room.add(&laptop);
        room.run(2.0, true);
        if (!listed(*room.honest()[0], laptop.name)) {
            std::fprintf(stderr, "bench_peers: the laptop never joined\n");
            return 1;
        }
        far.inFar("ip link set pbfar down");
        const auto dark = Clock::now();
        std::vector<std::unique_ptr<Peer>> joiners;
        auto nextJoin = dark;
        double dropped = -1;
        room.run(300, true, [&] {
            if (Clock::now() >= nextJoin) {
                auto joiner = std::make_unique<Peer>();
                joiner->name = numbered("J", joiners.size());
                joiner->honest = false;
                joiner->fd = connectTo(port, htonl(INADDR_LOOPBACK), 0);
                joiner->out = message({"1001", joiner->name});
                room.add(joiner.get());
                joiners.push_back(std::move(joiner));
                nextJoin += std::chrono::seconds(15);
            }
            if (!listed(*room.honest()[0], laptop.name))
                dropped = std::chrono::duration<double>(Clock::now() - dark).count();
            return dropped >= 0;
        });
        std::printf("dark      the link went dark with lists still sent to it (a join every 15 s): "
                    "dropped after %.1f s; %d honest cut\n",
                    dropped, room.honestCut());
        for (auto &joiner : joiners)
            joiner->close();
        laptop.close();
        return 0;
    }
    std::fprintf(stderr, "bench_peers: no scenario %s\n", scenario.c_str());
    return 2;
}
