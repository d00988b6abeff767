/*
 * Settles which IPv4 address to give others for joining this machine. The name is fetched and
 * resolved first; LocalHostAddress() then weighs that result against the addresses of the
 * interfaces taken, and reachableAddresses() puts its answer ahead of the rest. Addresses travel
 * between the steps as dotted text and are compared as text. An empty source function counts as
 * one that gives nothing.
 */
#include "HostLookup.h"

#include "SocketError.h"

#include <algorithm>

namespace net {

namespace {

// An address others could use to reach us: a real IPv4 address, not loopback
// and not the unspecified 0.0.0.0.
bool usableByOthers(std::string_view dotted)
{
    const std::optional<quint32> address = parseIPv4(dotted);
    return address && *address != 0 && (*address >> 24) != 127;
}

// Every address of `interfaces`, dotted, those with a default route first.
std::vector<std::string> offeredAddresses(const std::vector<InterfaceFacts> &interfaces)
{
    std::vector<std::string> addresses;
    // Two passes rather than a sort keep the system's order within each group: eth0, then wlan0
    // with the default route, gives wlan0's addresses first.
    for (const bool routedOnly : {true, false}) {
        for (const InterfaceFacts &facts : interfaces) {
            if (facts.defaultRoute != routedOnly)
                continue;
            for (const Ipv4Subnet &subnet : facts.addresses) {
                const std::string dotted = formatIPv4(subnet.address);
                if (usableByOthers(dotted) &&
                    std::find(addresses.begin(), addresses.end(), dotted) == addresses.end())
                    addresses.push_back(dotted);
            }
        }
    }
    return addresses;
}

} // namespace

bool isLoopbackAddress(std::string_view dotted)
{
    const std::optional<quint32> address = parseIPv4(dotted);
    return address && (*address >> 24) == 127;
}

TTcpServer::TTcpServer()
    : m_name(&TTcpServer::systemHostName), m_resolve(&TTcpServer::systemResolve),
      m_interfaces(&systemInterfaces)
{
}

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

std::vector<InterfaceFacts> TTcpServer::interfaces() const
{
    return usableInterfaces(m_interfaces ? m_interfaces() : std::vector<InterfaceFacts>{}, m_choice);
}

std::string TTcpServer::LocalHostAddress() const
{
    // Read once, so that `offered` and `anywhere` below describe the same moment.
    const std::vector<InterfaceFacts> all =
        m_interfaces ? m_interfaces() : std::vector<InterfaceFacts>{};
    const std::vector<std::string> offered = offeredAddresses(usableInterfaces(all, m_choice));
    const std::string lookedUp = lookedUpAddress();
    // The name's address, unless it is one of an interface the rule leaves
    // out (docker0's, say), which the others cannot use.
    const std::vector<std::string> anywhere = offeredAddresses(all);
    const auto holds = [&](const std::vector<std::string> &addresses) {
        return std::find(addresses.begin(), addresses.end(), lookedUp) != addresses.end();
    };
    if (usableByOthers(lookedUp) && (holds(offered) || !holds(anywhere)))
        return lookedUp;
    if (!offered.empty())
        return offered.front();
    return isLoopbackAddress(lookedUp) ? lookedUp : std::string("127.0.0.1");
}

std::vector<std::string> TTcpServer::reachableAddresses() const
{
    // The list is never empty, since LocalHostAddress() falls back to loopback.
    std::vector<std::string> addresses{LocalHostAddress()};
    for (const std::string &address : offeredAddresses(interfaces()))
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    return addresses;
}

} // namespace net
