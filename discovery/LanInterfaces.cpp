/*
 * Turns the kernel's list of interfaces into two answers: which interfaces a room is announced on,
 * and which addresses the search tries. systemInterfaces() gathers the facts, usableInterfaces()
 * filters them, and probeTargets() expands what is left into single addresses. The filtering and
 * expanding work only on the facts handed to them, so they give the same result for made-up
 * interfaces. Addresses are in host byte order from the moment they are read.
 */
#include "LanInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace discovery {

bool isLanInterface(const InterfaceFacts &facts)
{
    constexpr int kEthernet = 1; // ARPHRD_ETHER, Wi-Fi included
    // These refusals outweigh everything below: a tap device has the Ethernet hardware type too,
    // so it needs its own test.
    if (facts.loopback || facts.pointToPoint || facts.hardwareType != kEthernet || facts.tap)
        return false;
    // A bridge is judged by its ports alone, so this comes before the tests for a card, bond or
    // VLAN.
    if (facts.bridge)
        return facts.bridgeHasCard;
    return facts.physical || facts.bond || facts.vlan;
}

std::vector<InterfaceFacts> usableInterfaces(const std::vector<InterfaceFacts> &all,
                                             const std::vector<std::string> &named)
{
    std::vector<InterfaceFacts> usable;
    for (const InterfaceFacts &facts : all) {
        // These conditions bind named interfaces too; a name in the setting replaces only the test
        // of kind.
        if (!facts.up || !facts.running || facts.loopback || facts.addresses.empty())
            continue;
        const bool isNamed = std::find(named.begin(), named.end(), facts.name) != named.end();
        if (isNamed || isLanInterface(facts))
            usable.push_back(facts);
    }
    return usable;
}

std::vector<Ipv4Subnet> probeSubnets(const std::vector<InterfaceFacts> &interfaces)
{
    std::vector<Ipv4Subnet> subnets;
    for (const InterfaceFacts &facts : interfaces)
        for (const Ipv4Subnet &address : facts.addresses) {
            // The prefix is checked before size() runs, because a prefix above 32 would make its
            // shift count negative. A /22 (1024 addresses) passes; a /21 (2048) is skipped whole,
            // not searched in part.
            if (address.prefix < 0 || address.prefix > 32 || address.size() > kMaxProbeSubnet)
                continue;
            const Ipv4Subnet subnet{address.address & address.mask(), address.prefix};
            if (std::find(subnets.begin(), subnets.end(), subnet) == subnets.end())
                subnets.push_back(subnet);
        }
    return subnets;
}

std::vector<std::uint32_t> probeTargets(const std::vector<InterfaceFacts> &interfaces)
{
    // Gathered from all interfaces first: with cable and Wi-Fi on one subnet, each one's address
    // lies in the other's range.
    std::set<std::uint32_t> own;
    for (const InterfaceFacts &facts : interfaces)
        for (const Ipv4Subnet &address : facts.addresses)
            own.insert(address.address);
    std::set<std::uint32_t> targets;
    for (const Ipv4Subnet &subnet : probeSubnets(interfaces)) {
        std::uint64_t first = subnet.address;
        std::uint64_t last = first + subnet.size() - 1;
        // The network's own address and its broadcast address are nobody's.
        if (subnet.size() > 2) {
            ++first;
            --last;
        }
        for (std::uint64_t address = first; address <= last; ++address)
            if (!own.count(std::uint32_t(address)))
                targets.insert(std::uint32_t(address));
    }
    return {targets.begin(), targets.end()};
}

namespace {

namespace fs = std::filesystem;

bool present(const fs::path &path)
{
    // With the error code a failed lookup does not throw; it reads as not present.
    std::error_code error;
    return fs::exists(path, error);
}

int readInt(const fs::path &path, int fallback)
{
    std::ifstream in(path);
    int value = fallback;
    // A failed extraction can set `value` to 0, so the fallback is returned separately.
    if (in >> value)
        return value;
    return fallback;
}

void describeKind(InterfaceFacts &facts)
{
    const fs::path base = fs::path("/sys/class/net") / facts.name;
    facts.hardwareType = readInt(base / "type", facts.hardwareType);
    facts.physical = present(base / "device");
    facts.tap = present(base / "tun_flags");
    facts.bond = present(base / "bonding");
    facts.vlan = present(fs::path("/proc/net/vlan") / facts.name);
    facts.bridge = present(base / "bridge");
    if (facts.bridge) {
        std::error_code error;
        // If the port directory cannot be opened the loop has no rounds, and the bridge counts as
        // having no card.
        for (const auto &port : fs::directory_iterator(base / "brif", error))
            if (present(fs::path("/sys/class/net") / port.path().filename() / "device"))
                facts.bridgeHasCard = true;
    }
}

} // namespace

std::vector<InterfaceFacts> systemInterfaces()
{
    std::vector<InterfaceFacts> interfaces;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        const std::string name = entry->ifa_name ? entry->ifa_name : "";
        if (name.empty())
            continue;
        // "eth0:1" is an old-style alias of eth0: one interface.
        const std::string device = name.substr(0, name.find(':'));
        // getifaddrs() gives an entry for each address, so one interface can come up several
        // times. Flags and kind are taken from its first entry; later ones only add addresses.
        auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&](const InterfaceFacts &i) { return i.name == device; });
        if (found == interfaces.end()) {
            InterfaceFacts added;
            added.name = device;
            added.index = if_nametoindex(device.c_str());
            added.up = entry->ifa_flags & IFF_UP;
            added.running = entry->ifa_flags & IFF_RUNNING;
            added.loopback = entry->ifa_flags & IFF_LOOPBACK;
            added.pointToPoint = entry->ifa_flags & IFF_POINTOPOINT;
            describeKind(added);
            interfaces.push_back(std::move(added));
            // push_back() may move the storage, so the iterator is taken anew.
            found = interfaces.end() - 1;
        }
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            int prefix = 32;
            if (entry->ifa_netmask) {
                const auto *mask = reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask);
                prefix = __builtin_popcount(ntohl(mask->sin_addr.s_addr));
            }
            found->addresses.push_back({ntohl(address->sin_addr.s_addr), prefix});
        }
    }
    freeifaddrs(list);
    return interfaces;
}

std::vector<std::uint32_t> probeTargets(const std::vector<std::string> &named)
{
    return probeTargets(usableInterfaces(systemInterfaces(), named));
}

std::vector<std::string> interfaceNames(const std::string &text)
{
    std::vector<std::string> names;
    std::string current;
    // Drops empty and repeated names: "eth0, wlan0,,eth0" gives eth0 and wlan0.
    const auto flush = [&] {
        if (!current.empty() &&
            std::find(names.begin(), names.end(), current) == names.end())
            names.push_back(current);
        current.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t')
            flush();
        else
            current += c;
    }
    // The last name has no separator after it to end it.
    flush();
    return names;
}

} // namespace discovery
