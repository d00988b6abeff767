// The other machine of the subnet-search test, in the DNS-SD lab: a plain TCP
// listener that announces nothing (it accepts and closes, as an old server
// that predates announcing would answer a search), and a witness of every
// address the searching machine tries to reach over the link.
//
//   lab_watch IFACE PORT OUT
//
// On IFACE it reads every frame (a packet socket, root) and writes to OUT, one
// per line as first seen, each IPv4 address that the peer asked for by ARP or
// sent a TCP segment to: what the search touched, whether or not anybody was
// there. It runs until it is killed.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr std::size_t kEthHeader = 14;

std::string dotted(const unsigned char *a)
{
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: lab_watch IFACE PORT OUT\n");
        return 2;
    }
    const unsigned index = if_nametoindex(argv[1]);
    FILE *out = std::fopen(argv[3], "w");
    if (!index || !out) {
        std::perror("lab_watch");
        return 2;
    }
    const int sniffer = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = int(index);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(std::uint16_t(std::atoi(argv[2])));
    if (sniffer < 0 || bind(sniffer, reinterpret_cast<sockaddr *>(&link), sizeof link) != 0 ||
        listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
        listen(listener, 64) != 0) {
        std::perror("lab_watch");
        return 2;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    std::set<std::string> seen;
    unsigned char frame[2048];
    for (;;) {
        pollfd fds[2] = {{sniffer, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            const int peer = accept(listener, nullptr, nullptr);
            if (peer >= 0)
                close(peer);
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(sniffer, frame, sizeof frame, 0,
                                   reinterpret_cast<sockaddr *>(&from), &fromLength);
        // Frames this machine sent itself are not the peer's.
        if (n < ssize_t(kEthHeader) || from.sll_pkttype == PACKET_OUTGOING)
            continue;
        const unsigned type = (unsigned(frame[12]) << 8) | frame[13];
        const unsigned char *body = frame + kEthHeader;
        const ssize_t length = n - ssize_t(kEthHeader);
        std::string target;
        if (type == ETH_P_ARP && length >= 28 && body[7] == 1) // an ARP request
            target = dotted(body + 24);
        else if (type == ETH_P_IP && length >= 20 && body[9] == IPPROTO_TCP)
            target = dotted(body + 16);
        if (!target.empty() && seen.insert(target).second) {
            std::fprintf(out, "%s\n", target.c_str());
            std::fflush(out);
        }
    }
}
