/*
 * Picks the IPv4 address to show as this machine's own, and lists the others that peers could use.
 * A name source feeds a resolver; when the result is no use to others, the interface list is
 * searched, and loopback is the last resort. The three sources are replaceable callables that
 * default to the system functions at the end, which wrap gethostname, getaddrinfo, getifaddrs and
 * the kernel's route table. Nothing is cached, so each query asks the sources again, and a failing
 * system call shows up as an empty result.
 */
#include "HostLookup.h"

#include "SocketError.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

namespace net {

namespace {

// An address others could use to reach us: a real IPv4 address, not loopback
// and not the unspecified 0.0.0.0.
bool usableByOthers(std::string_view dotted)
{
    const std::optional<quint32> address = parseIPv4(dotted);
    return address && *address != 0 && (*address >> 24) != 127;
}

bool offersAddresses(const NetworkInterface &interface)
{
    return interface.up && !interface.loopback;
}

// The first usable address of the interfaces that are up and not loopback,
// those with a default route first; empty when there is none.
std::string interfaceAddress(const std::vector<NetworkInterface> &interfaces)
{
    // The first pass takes only interfaces with a default route, the second takes any that offer
    // addresses. With eth0 unrouted and wlan0 routed, wlan0 wins although eth0 is listed first.
    for (const bool routedOnly : {true, false}) {
        for (const NetworkInterface &interface : interfaces) {
            if (!offersAddresses(interface) || (routedOnly && !interface.defaultRoute))
                continue;
            for (const std::string &address : interface.addresses) {
                if (usableByOthers(address))
                    return address;
            }
        }
    }
    return {};
}

} // namespace

bool isLoopbackAddress(std::string_view dotted)
{
    const std::optional<quint32> address = parseIPv4(dotted);
    return address && (*address >> 24) == 127;
}

TTcpServer::TTcpServer()
    : m_name(&TTcpServer::systemHostName), m_resolve(&TTcpServer::systemResolve),
      m_interfaces(&TTcpServer::systemInterfaces)
{
}

// Calling an empty std::function throws, so a source that was set to nothing counts as one that
// finds nothing.
std::string TTcpServer::LocalHostName() const { return m_name ? m_name() : std::string(); }

std::string TTcpServer::lookedUpAddress() const
{
    const std::string name = LocalHostName();
    if (name.empty())
        return {};
    if (name.front() >= '0' && name.front() <= '9')
        return parseIPv4(name) ? name : std::string();
    const std::vector<std::string> addresses =
        m_resolve ? m_resolve(name) : std::vector<std::string>{};
    return addresses.empty() ? std::string() : addresses.front();
}

std::vector<NetworkInterface> TTcpServer::interfaces() const
{
    return m_interfaces ? m_interfaces() : std::vector<NetworkInterface>{};
}

std::string TTcpServer::LocalHostAddress() const
{
    const std::string lookedUp = lookedUpAddress();
    if (usableByOthers(lookedUp))
        return lookedUp;
    const std::string fromInterface = interfaceAddress(interfaces());
    if (!fromInterface.empty())
        return fromInterface;
    return isLoopbackAddress(lookedUp) ? lookedUp : std::string("127.0.0.1");
}

std::vector<std::string> TTcpServer::reachableAddresses() const
{
    // The list is never empty, and its first entry can be loopback when nothing better was found.
    // The search below keeps that first address from appearing again when its interface is
    // reached.
    std::vector<std::string> addresses{LocalHostAddress()};
    for (const NetworkInterface &interface : interfaces()) {
        if (!offersAddresses(interface))
            continue;
        for (const std::string &address : interface.addresses) {
            if (usableByOthers(address) &&
                std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
        }
    }
    return addresses;
}

std::string TTcpServer::systemHostName()
{
    // The buffer is zeroed and its last byte is withheld from the call, so the name stays
    // terminated even if the system cuts it short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::string> TTcpServer::systemResolve(const std::string &name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would return the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        // The system stores addresses in network byte order, so they are swapped to host order
        // before formatting.
        addresses.push_back(formatIPv4(ntohl(ipv4->sin_addr.s_addr)));
    }
    ::freeaddrinfo(found);
    return addresses;
}

// /proc/net/route: a header line, then one route per line, fields separated by
// blanks: Iface Destination Gateway Flags RefCnt Use Metric Mask ..., numbers in
// hex. A default route has destination and mask 0 and the RTF_UP flag (1).
std::vector<std::string> TTcpServer::defaultRouteInterfaces(std::string_view routeTable)
{
    std::vector<std::string> names;
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        // A line with fewer than eight fields, such as a blank one, is skipped.
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask))
            continue;
        unsigned long flagBits = 0;
        // stoul throws on text that is not hex and on a value too large; either one loses only
        // that line.
        try {
            flagBits = std::stoul(flags, nullptr, 16);
        } catch (const std::exception &) {
            continue;
        }
        if (destination == "00000000" && mask == "00000000" && (flagBits & 1) &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::vector<NetworkInterface> TTcpServer::systemInterfaces()
{
    std::vector<NetworkInterface> interfaces;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        const std::string name = entry->ifa_name;
        // getifaddrs gives one entry per address, so an interface recurs in the list. Entries are
        // merged by name, and the flags are taken from the first one.
        auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&](const NetworkInterface &i) { return i.name == name; });
        if (found == interfaces.end()) {
            NetworkInterface added;
            added.name = name;
            added.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
            added.loopback = entry->ifa_flags & IFF_LOOPBACK;
            interfaces.push_back(std::move(added));
            // push_back may move the elements, so the iterator is taken afresh.
            found = interfaces.end() - 1;
        }
        // An entry may have no address at all, so the pointer is tested before its family is read.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            found->addresses.push_back(formatIPv4(ntohl(ipv4->sin_addr.s_addr)));
        }
    }
    ::freeifaddrs(list);

    // If the table cannot be read the text is empty and no interface is marked as routed; the
    // addresses found are still returned.
    std::ifstream file("/proc/net/route");
    std::ostringstream text;
    text << file.rdbuf();
    const std::vector<std::string> routed = defaultRouteInterfaces(text.str());
    for (NetworkInterface &interface : interfaces) {
        // An address label such as "eth0:1" is routed through its device "eth0".
        const std::string device = interface.name.substr(0, interface.name.find(':'));
        interface.defaultRoute = std::find(routed.begin(), routed.end(), device) != routed.end();
    }
    return interfaces;
}

} // namespace net
