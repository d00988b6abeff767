#include "LanInterfaces.h"

#include "SocketError.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace discovery {

InterfaceKind kindOf(const InterfaceFacts &facts)
{
    constexpr int kEthernet = 1; // ARPHRD_ETHER, Wi-Fi included
    if (facts.loopback)
        return InterfaceKind::Loopback;
    if (facts.pointToPoint)
        return InterfaceKind::Tunnel;
    if (facts.hardwareType != kEthernet)
        return facts.physical ? InterfaceKind::Other : InterfaceKind::Tunnel;
    if (facts.tap)
        return InterfaceKind::Virtual;
    if (facts.bridge)
        return facts.bridgeHasCard ? InterfaceKind::Bridge : InterfaceKind::ContainerBridge;
    if (facts.bond)
        return InterfaceKind::Bond;
    if (facts.vlan)
        return InterfaceKind::Vlan;
    if (facts.physical)
        return facts.wireless ? InterfaceKind::Wireless : InterfaceKind::Card;
    return InterfaceKind::Virtual;
}

bool isLanInterface(const InterfaceFacts &facts)
{
    switch (kindOf(facts)) {
    case InterfaceKind::Card:
    case InterfaceKind::Wireless:
    case InterfaceKind::Bridge:
    case InterfaceKind::Bond:
    case InterfaceKind::Vlan:
        return true;
    case InterfaceKind::ContainerBridge:
    case InterfaceKind::Virtual:
    case InterfaceKind::Tunnel:
    case InterfaceKind::Loopback:
    case InterfaceKind::Other:
        break;
    }
    return false;
}

bool InterfaceChoice::isNamed(const std::string &name) const
{
    return std::find(named.begin(), named.end(), name) != named.end();
}

bool InterfaceChoice::isExcluded(const std::string &name) const
{
    return std::find(excluded.begin(), excluded.end(), name) != excluded.end();
}

bool InterfaceChoice::takes(const InterfaceFacts &facts) const
{
    // Naming wins: an interface both named and excluded was ticked last.
    return isNamed(facts.name) || (isLanInterface(facts) && !isExcluded(facts.name));
}

std::vector<InterfaceFacts> usableInterfaces(const std::vector<InterfaceFacts> &all,
                                             const InterfaceChoice &choice)
{
    std::vector<InterfaceFacts> usable;
    for (const InterfaceFacts &facts : all)
        if (!facts.loopback && facts.connected() && choice.takes(facts))
            usable.push_back(facts);
    return usable;
}

std::vector<SkippedInterface> skippedInterfaces(const std::vector<InterfaceFacts> &all,
                                                const InterfaceChoice &choice)
{
    std::vector<SkippedInterface> skipped;
    for (const InterfaceFacts &facts : all) {
        if (facts.loopback)
            continue;
        SkippedInterface entry;
        entry.name = facts.name;
        entry.kind = kindOf(facts);
        entry.connected = facts.connected();
        // What the user can change comes first: an interface not chosen is
        // named as such, whether or not it is connected.
        if (!choice.takes(facts))
            entry.why = isLanInterface(facts) ? SkippedInterface::Why::Excluded
                                              : SkippedInterface::Why::LeftOut;
        else if (!facts.up || !facts.running)
            entry.why = SkippedInterface::Why::Down;
        else if (facts.addresses.empty())
            entry.why = SkippedInterface::Why::NoAddress;
        else
            continue;
        skipped.push_back(entry);
    }
    return skipped;
}

std::vector<SkippedInterface> searchSkipped(const std::vector<InterfaceFacts> &all,
                                            const InterfaceChoice &choice)
{
    const std::vector<SkippedInterface> notUsed = skippedInterfaces(all, choice);
    std::vector<SkippedInterface> skipped;
    for (const InterfaceFacts &facts : all) {
        for (const SkippedInterface &entry : notUsed)
            if (entry.name == facts.name)
                skipped.push_back(entry);
        if (facts.loopback || !facts.connected() || !choice.takes(facts))
            continue;
        for (const Ipv4Subnet &address : facts.addresses) {
            // A prefix the system cannot have is no subnet at all (probeSubnets skips it too).
            if (address.prefix < 0 || address.prefix > 32 || address.size() <= kMaxProbeSubnet)
                continue;
            SkippedInterface entry;
            entry.name = facts.name;
            entry.kind = kindOf(facts);
            entry.why = SkippedInterface::Why::TooLarge;
            entry.connected = true;
            entry.subnet = {address.address & address.mask(), address.prefix};
            if (std::find(skipped.begin(), skipped.end(), entry) == skipped.end())
                skipped.push_back(entry);
        }
    }
    return skipped;
}

std::string kindWords(InterfaceKind kind)
{
    switch (kind) {
    case InterfaceKind::Card:
        return "a network card";
    case InterfaceKind::Wireless:
        return "a Wi-Fi card";
    case InterfaceKind::Bridge:
        return "a bridge";
    case InterfaceKind::ContainerBridge:
        return "a container bridge";
    case InterfaceKind::Virtual:
        return "a virtual link";
    case InterfaceKind::Tunnel:
        return "a tunnel";
    case InterfaceKind::Bond:
        return "a bond";
    case InterfaceKind::Vlan:
        return "a VLAN";
    case InterfaceKind::Loopback:
        return "loopback";
    case InterfaceKind::Other:
        break;
    }
    return "an interface of another kind";
}

namespace {

// "65,536".
std::string grouped(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

} // namespace

std::string describe(const SkippedInterface &skipped)
{
    using Why = SkippedInterface::Why;
    switch (skipped.why) {
    case Why::LeftOut:
        return skipped.name + " (" + kindWords(skipped.kind) + ")";
    case Why::Excluded:
        return skipped.name + " (" + kindWords(skipped.kind) + ", left out in the settings)";
    case Why::Down:
        return skipped.name + " (down)";
    case Why::NoAddress:
        return skipped.name + " (no IPv4 address)";
    case Why::TooLarge:
        return skipped.name + "'s " + net::formatIPv4(skipped.subnet.address) + '/' +
               std::to_string(skipped.subnet.prefix) + " (" + grouped(skipped.subnet.size()) +
               " addresses, more than " + grouped(kMaxProbeSubnet) + ")";
    }
    return skipped.name;
}

std::vector<Ipv4Subnet> probeSubnets(const std::vector<InterfaceFacts> &interfaces)
{
    std::vector<Ipv4Subnet> subnets;
    for (const InterfaceFacts &facts : interfaces)
        for (const Ipv4Subnet &address : facts.addresses) {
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
    std::error_code error;
    return fs::exists(path, error);
}

int readInt(const fs::path &path, int fallback)
{
    std::ifstream in(path);
    int value = fallback;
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
    facts.wireless = present(base / "wireless") || present(base / "phy80211");
    if (facts.bridge) {
        std::error_code error;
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

std::vector<std::string> interfaceNames(const std::string &text)
{
    std::vector<std::string> names;
    std::string current;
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
    flush();
    return names;
}

} // namespace discovery
