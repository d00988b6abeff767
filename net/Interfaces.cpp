#include "Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace net {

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
    std::ifstream file("/proc/net/route");
    std::ostringstream table;
    table << file.rdbuf();
    const std::vector<std::string> routed = defaultRouteInterfaces(table.str());
    for (InterfaceFacts &facts : interfaces)
        facts.defaultRoute = std::find(routed.begin(), routed.end(), facts.name) != routed.end();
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

// /proc/net/route: a header line, then one route per line, fields separated by
// blanks: Iface Destination Gateway Flags RefCnt Use Metric Mask ..., numbers in
// hex. A default route has destination and mask 0 and the RTF_UP flag (1).
std::vector<std::string> defaultRouteInterfaces(std::string_view routeTable)
{
    std::vector<std::string> names;
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask))
            continue;
        unsigned long flagBits = 0;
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

} // namespace net
