/*
 * Classifies interfaces from facts gathered elsewhere and picks those to use, without asking the
 * system anything itself. kindOf() turns the facts into one kind, isLanInterface() turns the kind
 * into yes or no, InterfaceChoice lets the user's names override that, and usableInterfaces()
 * applies the result to a list. Two text parsers supply interface names, from a setting and from
 * the routing table.
 */
#include "Interfaces.h"

#include <algorithm>
#include <sstream>

namespace net {

// The order of the tests decides, as several facts can be true at once. A docker0 with hardware
// type 1, the bridge flag and no card among its ports passes the first tests and ends as
// ContainerBridge; a veth end matches none and ends as Virtual.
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
    // Bonds and VLANs are recognised by their own flags, before the test for a device, which they
    // need not have.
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
    // No default label, so that a compiler which warns of unhandled enumerators points here when a
    // kind is added.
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
    // Loopback is refused before the choice is asked, because takes() accepts whatever is named.
    // The order of `all` is kept.
    for (const InterfaceFacts &facts : all)
        if (!facts.loopback && facts.connected() && choice.takes(facts))
            usable.push_back(facts);
    return usable;
}

std::vector<std::string> interfaceNames(const std::string &text)
{
    std::vector<std::string> names;
    std::string current;
    // Skipping empty names makes runs of separators harmless: "eth0, wlan0,,eth0" gives eth0 and
    // wlan0.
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
    // The last name has no separator after it to trigger this.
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
