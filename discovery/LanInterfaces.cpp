/*
 * Decides which addresses a subnet search tries and puts into words what it passes over. Interface
 * facts go in two directions: probeSubnets and probeTargets turn them into addresses, while
 * skippedInterfaces and searchSkipped turn them into entries that describe() makes readable. Both
 * directions apply the same prefix check and the same size limit, so a subnet within the limit is
 * searched and a larger one is reported. Nothing is kept between calls; the results depend on the
 * arguments alone.
 */
#include "LanInterfaces.h"

#include "Ipv4.h"

#include <algorithm>
#include <set>

namespace discovery {

// Gives each interface at most one reason, the first that applies; one that passes all the tests
// is in use and gets no entry.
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
        // Recorded whatever the reason, so a caller can tell whether choosing a left-out interface
        // would help at once.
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

// Takes the full list of interfaces, not the usable ones. Walking it again, with the entries
// matched by name, puts each interface's large subnets at its own place in the order.
std::vector<SkippedInterface> searchSkipped(const std::vector<InterfaceFacts> &all,
                                            const InterfaceChoice &choice)
{
    const std::vector<SkippedInterface> notUsed = skippedInterfaces(all, choice);
    std::vector<SkippedInterface> skipped;
    for (const InterfaceFacts &facts : all) {
        for (const SkippedInterface &entry : notUsed)
            if (entry.name == facts.name)
                skipped.push_back(entry);
        // Subnets are judged only on interfaces the search would use; for the others the entry
        // above already says enough.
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
        // Leaves the switch for the general wording below, which also serves a value outside the
        // enumeration.
        break;
    }
    return "an interface of another kind";
}

namespace {

// "65,536".
std::string grouped(std::uint64_t number)
{
    // Built front to back: GCC 12 at -O3 (the Windows build) warns of an
    // overlap that cannot happen in string::insert here.
    const std::string digits = std::to_string(number);
    std::string out;
    // A comma goes in where the number of digits left is a multiple of three: for 65536 that is at
    // i = 2, with "536" left, giving "65,536". The test for i > 0 keeps 100000 from starting with
    // a comma.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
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

// Unlike searchSkipped, it does not check whether an interface is chosen or connected: pass it
// usable interfaces only. The limit test is the exact opposite of the one there, and the two have
// to change together.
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
    // Gathered from all the interfaces before any target is chosen, so an address of one card is
    // also left out of a subnet found through another.
    std::set<std::uint32_t> own;
    for (const InterfaceFacts &facts : interfaces)
        for (const Ipv4Subnet &address : facts.addresses)
            own.insert(address.address);
    // A set, because subnets of different sizes can overlap: each address is kept once, and in
    // ascending order.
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

} // namespace discovery
