// The machine's interfaces on Windows (net/Interfaces.h): GetAdaptersAddresses
// for names, state, addresses and gateways, GetIfEntry2 for whether a card is
// behind an interface. The facts are told in the terms the LAN rule reads
// (kindOf), so that one rule decides on both systems:
//   - hardwareType 1 (Ethernet-like) for Ethernet and Wi-Fi (IF_TYPE 6, 71);
//     loopback for the loopback interface; point-to-point for PPP and
//     tunnels (IF_TYPE 23, 131), as tun and PPP are on Linux;
//   - physical: the system's own HardwareInterface flag, which is set for
//     network cards and not for virtual adapters (Hyper-V's vEthernet,
//     VirtualBox's and VMware's host-only adapters, TAP-Windows, WireGuard's
//     adapter), which so count as Virtual as veth and tap do;
//   - wireless: Wi-Fi (IF_TYPE_IEEE80211);
//   - the default route: an interface with a gateway.
// Bridges, bonds (NIC teams) and VLANs are not told apart from other
// adapters: a Windows network bridge or a team is a virtual adapter, which
// the user names in the setting to use it.
// The name is the adapter's friendly name ("Ethernet", "Wi-Fi"), in UTF-8:
// the one the user sees in the system's settings and types in ours.

#include "Interfaces.h"
#include "WideText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

namespace net {

namespace {

bool hasCard(NET_LUID luid)
{
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    return ::GetIfEntry2(&row) == NO_ERROR && row.InterfaceAndOperStatusFlags.HardwareInterface;
}

} // namespace

std::vector<InterfaceFacts> systemInterfaces()
{
    std::vector<InterfaceFacts> interfaces;
    constexpr ULONG kFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                             GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list grows between the call that sizes it and the one that fills
    // it when an adapter comes meanwhile: asked again then.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()),
                                        &size);
    }
    if (result != NO_ERROR)
        return interfaces;
    for (auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter;
         adapter = adapter->Next) {
        InterfaceFacts facts;
        facts.name = utf8FromWide(adapter->FriendlyName);
        if (facts.name.empty())
            continue;
        facts.index = adapter->IfIndex;
        facts.up = adapter->OperStatus == IfOperStatusUp;
        facts.running = facts.up;
        facts.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        facts.pointToPoint = adapter->IfType == IF_TYPE_PPP || adapter->IfType == IF_TYPE_TUNNEL;
        facts.wireless = adapter->IfType == IF_TYPE_IEEE80211;
        const bool ethernetLike =
            adapter->IfType == IF_TYPE_ETHERNET_CSMACD || adapter->IfType == IF_TYPE_IEEE80211;
        // Any other type keeps its own number, which is not Ethernet's 1.
        facts.hardwareType = ethernetLike ? 1 : static_cast<int>(adapter->IfType) + 1000;
        facts.physical = hasCard(adapter->Luid);
        facts.defaultRoute = adapter->FirstGatewayAddress != nullptr;
        for (const IP_ADAPTER_UNICAST_ADDRESS *unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET)
                continue;
            const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
            facts.addresses.push_back(
                {ntohl(ipv4->sin_addr.s_addr), static_cast<int>(unicast->OnLinkPrefixLength)});
        }
        interfaces.push_back(std::move(facts));
    }
    return interfaces;
}

} // namespace net
