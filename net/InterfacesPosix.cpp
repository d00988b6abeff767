// The machine's interfaces on Linux (net/Interfaces.h): getifaddrs() for
// flags and addresses, sysfs for what kind each is, /proc/net/route for the
// default route.
#include "Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace net {

namespace {

namespace fs = std::filesystem;

// With the error code, exists() reports a failed check as false instead of throwing.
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
    // Not `value`: extraction from text that is no number has set it to 0.
    return fallback;
}

// Looks the interface up by name, so `facts.name` must be set, without any alias suffix. A missing
// entry simply leaves its fact false.
void describeKind(InterfaceFacts &facts)
{
    const fs::path base = fs::path("/sys/class/net") / facts.name;
    // Where the type cannot be read, the default of 1 stays and the interface counts as
    // Ethernet-like.
    facts.hardwareType = readInt(base / "type", facts.hardwareType);
    facts.physical = present(base / "device");
    facts.tap = present(base / "tun_flags");
    facts.bond = present(base / "bonding");
    facts.vlan = present(fs::path("/proc/net/vlan") / facts.name);
    facts.bridge = present(base / "bridge");
    facts.wireless = present(base / "wireless") || present(base / "phy80211");
    if (facts.bridge) {
        std::error_code error;
        // The entries of brif are named after the ports, and each name is looked up again for a
        // device of its own. A bridge with only veth ports finds none, so kindOf() calls it a
        // ContainerBridge.
        for (const auto &port : fs::directory_iterator(base / "brif", error))
            if (present(fs::path("/sys/class/net") / port.path().filename() / "device"))
                facts.bridgeHasCard = true;
    }
}

} // namespace

// Builds the list in two steps: getifaddrs() entries are merged by device name, then the routing
// table marks the default routes. When getifaddrs() fails the list is empty.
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
        // getifaddrs() gives one entry for each address, so the same device turns up repeatedly;
        // its flags and kind are taken from the first entry alone.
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
            // push_back() may have moved the elements, so the old iterator cannot be used.
            found = interfaces.end() - 1;
        }
        // ifa_addr may be null, and other families come through here too. Such an entry still
        // records the interface, which stays unconnected until an IPv4 address is added.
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
    // If the table cannot be read its text is empty, and no interface is marked as having a
    // default route.
    const std::vector<std::string> routed = defaultRouteInterfaces(table.str());
    for (InterfaceFacts &facts : interfaces)
        facts.defaultRoute = std::find(routed.begin(), routed.end(), facts.name) != routed.end();
    return interfaces;
}

} // namespace net
