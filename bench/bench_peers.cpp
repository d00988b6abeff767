// What one bad peer costs the honest participants of a room, against a real
// server at 127.0.0.1:PORT (peer_bench.sh starts lanchat-server or host mode).
// Each scenario runs the same room twice in one run: first the honest
// participants alone, then with the bad peer, and prints both.
//
//   bench_peers SCENARIO PORT [SECONDS]
//
//   slow       ten honest participants say 8 KB lines, 10 lines/s in all; the
//              bad peer joins with a 2 KB receive buffer and never reads
//   reconnect  ten honest participants say 100-byte lines, 10 lines/s in all; the
//              bad peer joins with a 2 KB receive buffer, writes 640 KB of
//              ordinary chat lines, never reads, and joins again whenever it is
//              cut
//   lag        as slow, but the bad peer reads nothing for 8 s and then reads
//              everything: did it get every line, in order?
//   paste      five honest participants say 100-byte lines, 10 lines/s in all;
//              the bad peer pastes 3 MB of 1 KB lines in one write and reads
//              its echo: how long until everyone had every line?
//   dark       (as root) three honest participants; the bad peer joins across
//              a veth link from a network namespace of its own, whose far end
//              then goes down; someone joins every 15 s, so lists keep going
//              to it: how long until the server drops it?
//
// Per phase: p50/p99/max of the honest lines' latency (sent to received, at
// every honest participant, its own lines too), honest lines lost or out of
// order, honest participants cut, and the bad peer's own counts.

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
    std::string out;
    std::string in;
    // Honest lines: the next sequence number expected from each sender.
    std::map<std::string, long> next;
    long outOfOrder = 0;
    long honestLines = 0;
    long otherLines = 0;
    std::vector<std::string> lastList;

    void say(const std::string &text) { out += message({"1002", name, text}); }
    void flush()
    {
        while (fd >= 0 && !cut && !out.empty()) {
            const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            cut = true;
        }
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        cut = true;
    }
};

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

struct Sample {
    long long sentNs;
    double ms;
};

class Room {
public:
    Room(std::uint16_t port, int honest, std::size_t lineBytes) : m_lineBytes(lineBytes)
    {
        for (int i = 0; i < honest; ++i) {
            auto peer = std::make_unique<Peer>();
            peer->name = numbered("H", static_cast<std::size_t>(i));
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

    // Runs for `seconds`; the honest participants speak in turn every 100 ms
    // while `speak`, and `each` runs every turn (true from it ends the run).
    void run(double seconds, bool speak, const std::function<bool()> &each = {})
    {
        const auto start = Clock::now();
        auto nextLine = start;
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            if (speak && Clock::now() >= nextLine) {
                Peer &speaker = *m_honest[static_cast<std::size_t>(m_turn++) % m_honest.size()];
                std::string text = "h" + speaker.name + "." + std::to_string(m_seq[speaker.name]++) +
                                   "." + std::to_string(nowNs()) + ".";
                if (text.size() < m_lineBytes)
                    text += std::string(m_lineBytes - text.size(), 'x');
                speaker.say(text);
                for (const auto &peer : m_honest)
                    m_owed += peer->cut ? 0 : 1;
                nextLine += std::chrono::milliseconds(100);
            }
            if (each && each())
                return;
            pollOnce(2);
        }
    }

    // Deliveries to honest participants of the honest lines sent so far, and
    // how many arrived.
    long owed() const { return m_owed; }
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

    void readAll(Peer &peer)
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
        const std::size_t at = text.find(kSaid + "h");
        char sender[32] = {};
        long seq = 0;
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
            m_samples.push_back({sentNs, static_cast<double>(nowNs() - sentNs) / 1e6});
    }

    void pollOnce(int ms)
    {
        std::vector<pollfd> fds;
        for (Peer *peer : m_peers) {
            short events = 0;
            if (peer->reads)
                events |= POLLIN;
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
            if (peer.reads && (fds[i].revents & POLLIN))
                readAll(peer);
        }
    }

    std::size_t m_lineBytes;
    std::vector<std::unique_ptr<Peer>> m_honest;
    std::vector<Peer *> m_peers;
    std::map<std::string, long> m_seq;
    long m_turn = 0;
    long m_owed = 0;
    std::vector<Sample> m_samples;
};

// p50, p99 and max of the samples sent in [from, to).
std::string latencies(const std::vector<Sample> &samples, long long from, long long to)
{
    std::vector<double> ms;
    for (const Sample &s : samples)
        if (s.sentNs >= from && s.sentNs < to)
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
        std::fprintf(stderr, "usage: bench_peers slow|reconnect|lag|paste|dark PORT [SECONDS]\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const double seconds = argc > 3 ? std::atof(argv[3]) : 15.0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (scenario == "slow" || scenario == "lag" || scenario == "reconnect") {
        const bool reconnect = scenario == "reconnect";
        Room room(port, 10, reconnect ? 100 : 8 * 1024);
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
            room.readAll(bad);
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
        Room room(port, 5, 100);
        const long long start = nowNs();
        room.run(seconds, true);
        const long long middle = nowNs();
        Peer paster;
        paster.name = "Paste";
        paster.honest = false;
        paster.fd = connectTo(port, htonl(INADDR_LOOPBACK), 0);
        paster.out = message({"1001", paster.name});
        room.add(&paster);
        room.run(0.5, true);
        constexpr int kLines = 3072;
        for (int i = 0; i < kLines; ++i)
            paster.say(paddedLine(numbered("p", static_cast<std::size_t>(i), "."), 1000));
        const auto pasted = Clock::now();
        double allHadIt = -1;
        room.run(seconds, true, [&] {
            if (allHadIt >= 0)
                return false;
            bool all = paster.otherLines >= kLines;
            for (const auto &peer : room.honest())
                all = all && peer->otherLines >= kLines;
            if (all)
                allHadIt = std::chrono::duration<double, std::milli>(Clock::now() - pasted).count();
            return false;
        });
        const long long end = nowNs();
        room.run(2.0, false);
        report("paste", room, start, middle, end);
        long fewest = paster.otherLines;
        for (const auto &peer : room.honest())
            fewest = std::min(fewest, peer->otherLines);
        std::printf("paste     3 MB in one write: everyone had all %d lines after %.1f ms (fewest "
                    "%ld), the writer %s\n",
                    kLines, allHadIt, fewest, paster.cut ? "cut" : "not cut");
        paster.close();
        return 0;
    }

    if (scenario == "dark") {
        FarSide far;
        Room room(port, 3, 100);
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
        const auto listed = [&] {
            for (const std::string &item : room.honest()[0]->lastList)
                if (item.rfind("\"Laptop ", 0) == 0)
                    return true;
            return false;
        };
        if (!listed()) {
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
            if (!listed())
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
